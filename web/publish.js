'use strict';
// Sends a recording to the runs site serving the page, which replays it
// before it lists it; a long one is followed until its verdict is in.
// Resolves to the run; rejects with the site's own words, or a plain
// sentence when something in front of the site (a proxy) answered instead.

// What a proxy's own pages mean to a player.
const answerWithoutWords = {
  413: 'the recording is larger than this site accepts',
  403: 'this site does not take it from here',
  429: 'too many publications from here just now: try again in a minute',
  502: 'the runs site cannot be reached just now: try again in a minute',
  503: 'the runs site cannot be reached just now: try again in a minute',
  504: 'the runs site did not answer in time: try again in a minute',
};

// The site's answer: its JSON when it gave some, else null. The status is
// looked at first: a proxy's page is HTML, not the site's JSON.
async function siteAnswer(response) {
  const type = response.headers.get('Content-Type') || '';
  let body = null;
  if (type.startsWith('application/json')) {
    try {
      body = await response.json();
    } catch (error) {
      body = null;
    }
  }
  if (!response.ok && response.status !== 202 && response.status !== 304) {
    const words = body && body.error ? body.error :
        answerWithoutWords[response.status] || 'the site answered ' + response.status + ' ' + response.statusText;
    const error = new Error(words);
    error.status = response.status;
    throw error;
  }
  if (!body)
    throw new Error('the site answered with something other than runs: try again later');
  return body;
}

// A verdict takes as long as the run's replay; this is far past any.
const longestWait = 15 * 60 * 1000;

// The keys of the names published from this browser (the browser keeps
// them per site): the first publication under a name claims it for the key
// the page made and kept before sending, and later ones need that key. A
// key kept first cannot be lost with an answer that never came.
const nameKeysItem = 'bitrot-name-keys';

function nameKeys() {
  try {
    return JSON.parse(localStorage.getItem(nameKeysItem)) || {};
  } catch (error) {
    return {};
  }
}

// The key kept for a name, also when it is written in another case.
function keyFor(name) {
  const keys = nameKeys();
  if (keys[name])
    return keys[name];
  const same = Object.keys(keys).find(function(kept) { return kept.toLowerCase() === name.toLowerCase(); });
  return same ? keys[same] : '';
}

function keepKey(name, key) {
  const keys = nameKeys();
  keys[name] = key;
  localStorage.setItem(nameKeysItem, JSON.stringify(keys));
}

function forgetKey(name) {
  const keys = nameKeys();
  delete keys[name];
  localStorage.setItem(nameKeysItem, JSON.stringify(keys));
}

// 128 random bits, as 32 hexadecimal digits.
function newKey() {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), function(b) {
    return b.toString(16).padStart(2, '0');
  }).join('');
}

const keyPattern = /^[0-9a-f]{32}$/;

// The "Your name on this site" panel beside a form's name field: the name's
// key to copy to another browser, and a key from another browser to use.
function setUpNamePanel(panel, nameInput) {
  const add = function(parent, tag, className, text) {
    const element = document.createElement(tag);
    if (className)
      element.className = className;
    if (text)
      element.textContent = text;
    parent.appendChild(element);
    return element;
  };
  add(panel, 'h3', '', 'Your name on this site');
  const said = add(panel, 'p', 'name-said');
  const shown = add(panel, 'input', 'name-key');
  shown.readOnly = true;
  shown.size = 34;
  shown.setAttribute('aria-label', 'The name\'s key');
  const copy = add(panel, 'button', 'copy-key', 'Copy its key');
  const pastedLabel = add(panel, 'label', '', 'A key from another browser ');
  const pasted = add(pastedLabel, 'input', 'pasted-key');
  pasted.size = 34;
  pasted.autocomplete = 'off';
  pasted.spellcheck = false;
  const use = add(panel, 'button', 'use-key', 'Use this key');
  copy.type = use.type = 'button';
  const status = add(panel, 'p', 'key-status');
  status.setAttribute('role', 'status');
  function show() {
    const name = nameInput.value.trim();
    const key = name ? keyFor(name) : '';
    said.textContent = !name ? 'Write your name to publish under it.' :
        key ? name + ' is yours here: its key is kept in this browser.' :
        'No key for ' + name + ' in this browser: the first publication under a name makes it yours.';
    shown.value = key;
    shown.hidden = copy.hidden = !key;
  }
  nameInput.addEventListener('input', show);
  copy.addEventListener('click', function() {
    shown.select();
    const copied = navigator.clipboard ? navigator.clipboard.writeText(shown.value) : Promise.reject(new Error());
    copied.then(function() {
      status.textContent = 'The key is copied: paste it into another browser to publish from there.';
    }, function() {
      status.textContent = 'Copy the selected key by hand.';
    });
  });
  use.addEventListener('click', function() {
    const name = nameInput.value.trim();
    const key = pasted.value.trim().toLowerCase();
    if (!name || !keyPattern.test(key)) {
      status.textContent = 'Write the name, then paste its key: 32 letters and digits.';
      return;
    }
    keepKey(name, key);
    pasted.value = '';
    status.textContent = 'This browser now publishes as ' + name + '.';
    console.log('bitrot: a key kept for ' + name);
    show();
  });
  show();
  return {show: show};
}

async function publishRecording(name, bytes) {
  const made = !keyFor(name);
  if (made)
    keepKey(name, newKey());
  const key = keyFor(name);
  const send = function() {
    const headers = {'Content-Type': 'application/octet-stream', 'Authorization': 'Bearer ' + key};
    return fetch('api/runs?name=' + encodeURIComponent(name), {method: 'POST', headers: headers, body: bytes});
  };
  try {
    return await follow(send);
  } catch (error) {
    // Another's name: the key made for it claims nothing.
    if (made && error.status === 403)
      forgetKey(name);
    throw error;
  }
}

// The publication's answer, its 202 followed until the verdict is in.
async function follow(send) {
  let response = await send();
  let sentAgain = false;
  const giveUp = Date.now() + longestWait;
  while (response.status === 202) {
    const waiting = await siteAnswer(response);
    if (Date.now() > giveUp)
      throw new Error('no verdict came in ' + longestWait / 60000 + ' minutes: look for the run on the board later');
    await new Promise(function(resolve) { setTimeout(resolve, 1000); });
    response = await fetch(waiting.poll, {cache: 'no-store'});
    // A publication forgotten (an hour after its verdict), not its run: the
    // same bytes with the same key find it, or are judged afresh.
    if (response.status === 404 && !sentAgain) {
      sentAgain = true;
      response = await send();
    }
  }
  const answer = await siteAnswer(response);
  answer.existed = response.status === 200;
  return answer;
}
