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
    link(cell(row, '', 'name'), run.name, run.name_page.replace(/^\//, ''));
    cell(row, run.goal_time ? run.goal_time + ' s' : 'no goal', 'time');
    cell(row, run.published.slice(0, 10), 'date');
    cell(row, systemNames[run.system] || run.system, 'system');
    cell(row, run.world === null ? 'its own' : String(run.world), 'world');
    const actions = cell(row, '', 'actions');
    link(actions, 'Watch', run.watch);
    link(actions, 'Download', run.recording, true);
    if (run.race)
      link(actions, 'Race this run', run.race);
    if (run.play_world)
      link(actions, 'Play this world', run.play_world);
    const report = document.createElement('button');
    report.type = 'button';
    report.className = 'report';
    report.textContent = 'Report';
    report.setAttribute('aria-label', 'Report run ' + run.id);
    report.addEventListener('click', function() { askReport(run); });
    actions.appendChild(report);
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

// A report on a run, for the site's moderators: a reason from the list and
// an optional note.
const reportDialog = document.getElementById('report');
let reported = null;

function askReport(run) {
  reported = run;
  document.getElementById('report-run').textContent = String(run.id);
  document.getElementById('report-note').value = '';
  reportDialog.showModal();
}

reportDialog.addEventListener('close', async function() {
  if (reportDialog.returnValue !== 'send' || !reported)
    return;
  const run = reported;
  reported = null;
  const status = document.querySelector('#all-section .status');
  try {
    await siteAnswer(await fetch(run.reports.replace(/^\//, ''), {
      method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({reason: document.getElementById('report-reason').value,
                            note: document.getElementById('report-note').value.trim()})}));
    status.textContent = 'Run ' + run.id + ' is reported: thank you. The site\'s moderators will look at it.';
    console.log('bitrot-runs: reported run ' + run.id);
  } catch (error) {
    status.textContent = 'The report was not sent: ' + error.message;
  }
});

// /runs?name=NAME: that name's runs, and its best time in each world.
const shownName = new URLSearchParams(location.search).get('name');

function boardAddress() {
  const query = new URLSearchParams();
  if (shownName)
    query.set('name', shownName);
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

if (shownName) {
  const section = document.getElementById('name-section');
  const status = section.querySelector('.status');
  section.hidden = false;
  document.getElementById('name-shown').textContent = shownName;
  document.querySelector('#all-section h2').textContent = 'All their runs';
  fetch('api/names/' + encodeURIComponent(shownName), {cache: 'no-store'}).then(siteAnswer).then(function(page) {
    document.getElementById('name-shown').textContent = page.name;
    const body = section.querySelector('tbody');
    for (const best of page.best) {
      const row = document.createElement('tr');
      link(cell(row, ''), String(best.world), './?world=' + best.world);
      cell(row, best.goal_time + ' s', 'time');
      body.appendChild(row);
    }
    status.textContent = page.best.length ? '' : 'No goal taken in a world yet.';
    console.log('bitrot-runs: the name ' + page.name + ': best in ' + page.best.length + ' worlds');
  }, function(error) {
    status.textContent = 'The name cannot be shown: ' + error.message;
  });
}

// Today's board first, the day as the site counts it (not on a name's page).
(shownName ? Promise.reject(new Error('a name')) : fetch('api/site', {cache: 'no-store'}).then(siteAnswer)).then(function(site) {
  document.getElementById('today-number').textContent = String(site.today);
  document.getElementById('today-play').href = './?world=' + site.today;
  document.getElementById('today-section').hidden = false;
  todaysBoard.show('api/runs?world=' + site.today, true);
}, function() {});

// Publishing from disk, for players of the desktop game.
const nameInput = document.getElementById('name');
const published = document.getElementById('published');
nameInput.value = localStorage.getItem('bitrot-name') || '';
const namePanel = setUpNamePanel(document.querySelector('#publish .name-panel'), nameInput);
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
    console.log('bitrot-runs: published as run ' + answer.id);
    namePanel.show();
    allBoard.show(boardAddress(), true);
  } catch (error) {
    published.textContent = 'Not published: ' + error.message;
    console.log('bitrot-runs: not published: ' + error.message);
  }
});

allBoard.show(boardAddress(), true);
