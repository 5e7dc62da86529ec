'use strict';
// The board of a runs site: the runs its server replayed in sync, fastest
// goal first, then the rest, newest first. Everything a player wrote is put
// into the page as text, never as markup.
const systemNames = {linux: 'Linux', windows: 'Windows', web: 'the page', any: 'any (a world)'};

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className)
    td.className = className;
  row.appendChild(td);
  return td;
}

function link(parent, text, href, download) {
  const a = document.createElement('a');
  a.textContent = text;
  a.href = href;
  if (download)
    a.setAttribute('download', '');
  parent.appendChild(a);
}

// One board in a section of the page: its rows, its status line and its
// More button, which follows the server's next address.
function Board(section, label) {
  const body = section.querySelector('tbody');
  const more = section.querySelector('.more');
  const status = section.querySelector('.status');
  let next = null, rank = 0;

  function add(run) {
    const row = document.createElement('tr');
    row.dataset.id = run.id;
    cell(row, String(++rank), 'rank');
    cell(row, run.name, 'name');
    cell(row, run.goal_time ? run.goal_time + ' s' : 'no goal', 'time');
    cell(row, run.published.slice(0, 10), 'date');
    cell(row, systemNames[run.system] || run.system, 'system');
    cell(row, run.world === null ? 'its own' : String(run.world), 'world');
    const actions = cell(row, '', 'actions');
    link(actions, 'Watch', run.watch);
    link(actions, 'Download', run.recording, true);
    if (run.play_world)
      link(actions, 'Play this world', run.play_world);
    body.appendChild(row);
  }

  async function show(address, fresh) {
    status.textContent = 'Loading\u2026';
    try {
      const page = await siteAnswer(await fetch(address, {cache: 'no-store'}));
      if (fresh) {
        body.replaceChildren();
        rank = 0;
      }
      page.runs.forEach(add);
      next = page.next;
      more.hidden = !next;
      status.textContent = rank === 0 ? 'No runs yet.' : '';
      console.log('bitrot-runs: ' + label + ': ' + rank + ' runs shown');
    } catch (error) {
      status.textContent = 'The runs cannot be shown: ' + error.message;
    }
  }
  more.addEventListener('click', function() {
    if (next)
      show(next.replace(/^\//, ''), false);
  });
  return {show: show};
}

const todaysBoard = Board(document.getElementById('today-section'), 'today');
const allBoard = Board(document.getElementById('all-section'), 'all');

function boardAddress() {
  const query = new URLSearchParams();
  for (const key of ['system', 'world', 'seed']) {
    const value = document.getElementById(key).value.trim();
    if (value)
      query.set(key, value);
  }
  const text = query.toString();
  return 'api/runs' + (text ? '?' + text : '');
}

document.getElementById('filters').addEventListener('submit', function(event) {
  event.preventDefault();
  allBoard.show(boardAddress(), true);
});

// Today's board first, the day as the site counts it.
fetch('api/site', {cache: 'no-store'}).then(siteAnswer).then(function(site) {
  document.getElementById('today-number').textContent = String(site.today);
  document.getElementById('today-play').href = './?world=' + site.today;
  document.getElementById('today-section').hidden = false;
  todaysBoard.show('api/runs?world=' + site.today, true);
}, function() {});

// Publishing from disk, for players of the desktop game.
const nameInput = document.getElementById('name');
const published = document.getElementById('published');
nameInput.value = localStorage.getItem('bitrot-name') || '';
document.getElementById('publish').addEventListener('submit', async function(event) {
  event.preventDefault();
  const file = document.getElementById('file').files[0];
  const name = nameInput.value.trim();
  if (!file)
    return;
  localStorage.setItem('bitrot-name', name);
  published.textContent = 'Publishing: the site replays the run\u2026';
  try {
    const answer = await publishRecording(name, file);
    published.textContent = 'Published as run ' + answer.id + (answer.existed ? ' (it was already here)' : '') + '.';
    allBoard.show(boardAddress(), true);
  } catch (error) {
    published.textContent = 'Not published: ' + error.message;
  }
});

allBoard.show(boardAddress(), true);
