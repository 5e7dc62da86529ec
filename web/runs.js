'use strict';
// The board of a runs site: the runs its server replayed in sync, fastest
// goal first, then the rest, newest first. Everything a player wrote is put
// into the page as text, never as markup.
const runsBody = document.getElementById('runs');
const moreButton = document.getElementById('more');
const statusLine = document.getElementById('status');
const systemNames = {linux: 'Linux', windows: 'Windows', web: 'the page'};
let next = null;
let rank = 0;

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

function addRun(run) {
  const row = document.createElement('tr');
  row.dataset.id = run.id;
  cell(row, String(++rank), 'rank');
  cell(row, run.name, 'name');
  cell(row, run.goal_time ? run.goal_time + ' s' : 'no goal', 'time');
  cell(row, run.published.slice(0, 10), 'date');
  cell(row, systemNames[run.system] || run.system, 'system');
  const actions = cell(row, '', 'actions');
  link(actions, 'Watch', run.watch);
  link(actions, 'Download', run.recording, true);
  runsBody.appendChild(row);
}

async function show(address, fresh) {
  statusLine.textContent = 'Loading\u2026';
  try {
    const response = await fetch(address, {cache: 'no-store'});
    const page = await response.json();
    if (!response.ok)
      throw new Error(page.error || response.status + ' ' + response.statusText);
    if (fresh) {
      runsBody.replaceChildren();
      rank = 0;
    }
    page.runs.forEach(addRun);
    next = page.next;
    moreButton.hidden = !next;
    statusLine.textContent = rank === 0 ? 'No runs yet.' : '';
    console.log('bitrot-runs: ' + rank + ' runs shown');
  } catch (error) {
    statusLine.textContent = 'The runs cannot be shown: ' + error.message;
  }
}

function boardAddress() {
  const query = new URLSearchParams();
  const system = document.getElementById('system').value;
  const seed = document.getElementById('seed').value.trim();
  if (system)
    query.set('system', system);
  if (seed)
    query.set('seed', seed);
  const text = query.toString();
  return 'api/runs' + (text ? '?' + text : '');
}

document.getElementById('filters').addEventListener('submit', function(event) {
  event.preventDefault();
  show(boardAddress(), true);
});
moreButton.addEventListener('click', function() {
  if (next)
    show(next.replace(/^\//, ''), false);
});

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
    show(boardAddress(), true);
  } catch (error) {
    published.textContent = 'Not published: ' + error.message;
  }
});

show(boardAddress(), true);
