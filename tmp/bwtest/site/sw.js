'use strict';
// Keeps the site's files so the game starts with no network after the
// first visit. The page is always taken from the network when it answers,
// so a new build is played as soon as it is served; only when the network
// fails do the kept files stand in, all of them from one build.
//
// The build's id is a digest of the site's files: a new build changes this
// script, the browser installs it on the next visit, it keeps the new
// build's files whole before it takes over and then drops the old ones.
// Each file is kept only if it is this build's (its digest is the one
// below): a build published while this one was being fetched leaves the
// old kept build in place, to be replaced on a later visit.
const build = 'b330ff4fb37b91ee';
const digests = new Map([
  ['index.html', '5d197ced4afc91461a2dd4fa26c17d20c99254c52a8b5be7dcfc9e66b8af458c'],
  ['page.css', 'a59f5451890fa2e0a2f8778969fbfd14c18c2bb25977adee36ce275723681880'],
  ['page.js', '0da0e987eb4396516cb9df48fa54d8ce8e37def42a502f6238ed10a2256779cb'],
  ['publish.js', 'd18423024deec72fbbd529e4dbcf739fad21861d520ab4e6842492b8dac923f6'],
  ['controls.js', 'e9abdb616d9a6d372c15f2024fed7ae62c1cfecbb85d9415df1dbf1d512e3462'],
  ['kept.js', '61084fa157aed8db8cae28ec8814c03079b1c4d1a1b1a520cd5985ef8462f054'],
  ['bitrot.js', '54166e6a56bcc80455afaa3ad8b8e8e254b4c5addd825654b9607fe7f1b93087'],
  ['bitrot.wasm', '0df02e9d6dfab89165542832f83b69f03e2137ffd44353f85ec8d89cb9feb9fa'],
  ['manifest.webmanifest', 'cdc8d802edba116137048c69212848dbf19a6f935f6870759d3e09ca7534410a'],
  ['bitrot.png', '87c84e924dcdc7777475c96cbf907b7a9be179b4364fd69e8660d96300535324'],
  ['runs.html', '41062dc8f071771eb2d7aa19f49808863ee9317ca59092433ee9c044d4183a71'],
  ['runs.js', 'b3e43ff36f46da1cc585c0248fcffd69e62376ac0246db2e9a44460ecadbb05f'],
  ['runs.css', 'bdce7a4b195c8dc52d3f88478ee78f0d546f310592520476df487fb4f36e5b8e']
]);
const files = Array.from(digests.keys());
const kept = 'bitrot-' + build;
const folder = new URL('./', self.location).pathname;

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), function(byte) { return byte.toString(16).padStart(2, '0'); }).join('');
}

async function keepBuild() {
  const responses = await Promise.all(files.map(async function(file) {
    const response = await fetch(file, {cache: 'reload'});
    if (!response.ok)
      throw new Error(file + ': ' + response.status);
    const digest = hex(await crypto.subtle.digest('SHA-256', await response.clone().arrayBuffer()));
    if (digest !== digests.get(file))
      throw new Error(file + ' is not of build ' + build);
    return response;
  }));
  const cache = await caches.open(kept);
  await Promise.all(files.map(function(file, i) { return cache.put(file, responses[i]); }));
}

self.addEventListener('install', function(event) {
  event.waitUntil(keepBuild().then(function() { return self.skipWaiting(); }));
});

self.addEventListener('activate', function(event) {
  event.waitUntil(caches.keys().then(function(names) {
    return Promise.all(names.filter(function(name) { return name.startsWith('bitrot-') && name !== kept; })
      .map(function(name) { return caches.delete(name); }));
  }).then(function() { return self.clients.claim(); }));
});

self.addEventListener('fetch', function(event) {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin || !url.pathname.startsWith(folder))
    return;
  const file = url.pathname.slice(folder.length) || 'index.html';
  // Recordings and anything else beside the page are the network's alone.
  if (!files.includes(file))
    return;
  // Asked of the server each time (an unchanged file costs a "not
  // modified"), so no cache of the browser's holds an old build back, and
  // marked to be asked again: the tab's own memory keeps a script it may
  // use as it is, which after a visit offline would be the kept build's.
  event.respondWith(fetch(event.request.url, {cache: 'no-cache'}).catch(function(error) {
    return caches.open(kept).then(function(cache) { return cache.match(file); }).then(function(response) {
      if (!response)
        throw error;
      return response;
    });
  }).then(function(response) {
    const headers = new Headers(response.headers);
    headers.set('Cache-Control', 'no-cache');
    return new Response(response.body, {status: response.status, statusText: response.statusText, headers: headers});
  }));
});
