'use strict';
// Sends a recording to the runs site serving the page, which replays it
// before it lists it; a long one is followed until its verdict is in.
// Resolves to the run; rejects with the site's own words, or a plain
// sentence when something in front of the site (a proxy) answered instead.

// What a proxy's own pages mean to a player.
const answerWithoutWords = {
  413: 'the recording is larger than this site accepts',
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

async function publishRecording(name, bytes) {
  const send = function() {
    return fetch('api/runs?name=' + encodeURIComponent(name), {
      method: 'POST', headers: {'Content-Type': 'application/octet-stream'}, body: bytes});
  };
  let response = await send();
  let sentAgain = false;
  const giveUp = Date.now() + longestWait;
  while (response.status === 202) {
    const waiting = await siteAnswer(response);
    if (Date.now() > giveUp)
      throw new Error('no verdict came in ' + longestWait / 60000 + ' minutes: look for the run on the board later');
    await new Promise(function(resolve) { setTimeout(resolve, 1000); });
    response = await fetch(waiting.poll, {cache: 'no-store'});
    // A site restarted meanwhile has forgotten the publication, not the run:
    // the same bytes again find it, or are judged afresh.
    if (response.status === 404 && !sentAgain) {
      sentAgain = true;
      response = await send();
    }
  }
  const answer = await siteAnswer(response);
  answer.existed = response.status === 200;
  return answer;
}
