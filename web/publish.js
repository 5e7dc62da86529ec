'use strict';
// Sends a recording to the runs site serving the page, which replays it
// before it lists it; a long one is followed until its verdict is in.
// Resolves to the run; rejects with the site's own words.
async function publishRecording(name, bytes) {
  let response = await fetch('api/runs?name=' + encodeURIComponent(name), {
    method: 'POST', headers: {'Content-Type': 'application/octet-stream'}, body: bytes});
  while (response.status === 202) {
    const waiting = await response.json();
    await new Promise(function(resolve) { setTimeout(resolve, 1000); });
    response = await fetch(waiting.poll, {cache: 'no-store'});
  }
  const answer = await response.json();
  if (!response.ok)
    throw new Error(answer.error || response.status + ' ' + response.statusText);
  answer.existed = response.status === 200;
  return answer;
}
