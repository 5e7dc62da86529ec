'use strict';
// The page around the game: its buttons, the layout of the picture, the
// recordings, fullscreen and the games it starts.
//
// Each game is a fresh instance of the game's module on a fresh canvas, as a
// process is on the desktop: playing again needs no reload, keeps
// fullscreen and starts from exactly what a first game starts from.
//
// The address still asks for a game that starts at once, for links and
// tests: ?record records the run, keeps it in this browser as it grows and
// downloads it when the game ends; ?play=FILE watches a recording served
// beside the page; ?kept=ID one kept in this browser; &stop-at=N stops
// after tick N and keeps that frame; &timedemo plays the recording as fast
// as it goes and prints the figures. An address the page cannot serve ends
// it as a refused command line ends the game. Without one, the page waits
// for Play.
const params = new URLSearchParams(location.search);
const statusLine = document.getElementById('status');
const anotherBuild = 'this page is of another version of the game than the one now served: reload the page';
// The page names each script's digest: one of another build, published
// while the page was loading, does not run, and the page stops here.
if ([typeof keptRecordings, typeof controls, typeof createBitrot, typeof publishRecording,
     typeof setUpNamePanel].includes('undefined')) {
  statusLine.textContent = 'bitrot: ' + anotherBuild;
  throw new Error('bitrot: ' + anotherBuild);
}
const stage = document.getElementById('stage');
const gameArea = document.getElementById('game');
const menu = document.getElementById('menu');
const playButton = document.getElementById('play');
const recordBox = document.getElementById('record');
// Calm picture: kept in this browser, passed to every game as --calm.
const calmBox = document.getElementById('calm');
const downloadButton = document.getElementById('download');
const publishForm = document.getElementById('publish');
const publishName = document.getElementById('publish-name');
const recordingPath = '/bitrot.demo';

function say(text) { statusLine.textContent = text; }

// The film's controls under the picture, while a recording is watched: the
// game's own controls (the order of its WatchControl kinds), and what it
// shows, told every animation frame.
const filmBar = document.getElementById('film');
const filmPlay = document.getElementById('film-play');
const filmTimeline = document.getElementById('film-timeline');
const filmLabel = document.getElementById('film-label');
const filmSpeed = document.getElementById('film-speed');
const filmLink = document.getElementById('film-link');
const film = {
  control: {pauseOrGo: 0, stepForward: 1, stepBack: 2, slower: 7, faster: 8, toTick: 10},
  speeds: [1, 2, 4, 8, 16, 32],
  shown: null,
  dragging: false,
  send: function(kind, value) {
    if (game && game._bitrot_watch_control && gameState === 'running')
      game._bitrot_watch_control(kind, value || 0);
  },
};

// "0:12.40": the time a tick is shown at, 60 ticks a second.
function filmTime(tick) {
  const hundredths = Math.round(tick * 100 / 60);
  const seconds = Math.floor(hundredths / 100) % 60;
  return Math.floor(hundredths / 6000) + ':' + String(seconds).padStart(2, '0') + '.' +
         String(hundredths % 100).padStart(2, '0');
}

function filmShown(tick, ticks, speed, paused) {
  // A game stopped at a tick (&stop-at) takes no controls: its frame stays.
  if (game && game.stopAt)
    return;
  const first = film.shown === null;
  // Told every animation frame: the page changes only when the film has.
  const was = film.shown;
  if (was && was.tick === tick && was.ticks === ticks && was.speed === speed && was.paused === paused)
    return;
  film.shown = {tick: tick, ticks: ticks, speed: speed, paused: paused};
  if (first) {
    filmBar.hidden = false;
    layout();
  }
  filmTimeline.max = ticks;
  if (!film.dragging)
    filmTimeline.value = tick;
  filmTimeline.setAttribute('aria-valuetext', 'tick ' + tick + ', ' + filmTime(tick));
  filmLabel.textContent = 'tick ' + tick + ' of ' + ticks + ' \u00B7 ' + filmTime(tick);
  filmPlay.textContent = paused ? 'Play' : 'Pause';
  filmPlay.setAttribute('aria-label', paused ? 'Play' : 'Pause');
  filmSpeed.value = String(film.speeds.indexOf(speed));
  // "Ticks shown": what the tests wait for.
  filmBar.dataset.tick = tick;
}

function hideFilm() {
  film.shown = null;
  filmBar.hidden = true;
  filmLink.hidden = true;
  delete filmBar.dataset.tick;
}

filmPlay.addEventListener('click', function() { film.send(film.control.pauseOrGo); });
document.getElementById('film-back').addEventListener('click', function() { film.send(film.control.stepBack); });
document.getElementById('film-forward').addEventListener('click', function() {
  film.send(film.control.stepForward);
});
filmTimeline.addEventListener('pointerdown', function() { film.dragging = true; });
filmTimeline.addEventListener('pointerup', function() { film.dragging = false; });
filmTimeline.addEventListener('change', function() { film.dragging = false; });
filmTimeline.addEventListener('input', function() { film.send(film.control.toTick, Number(filmTimeline.value)); });
filmSpeed.addEventListener('change', function() {
  if (!film.shown)
    return;
  const steps = Number(filmSpeed.value) - film.speeds.indexOf(film.shown.speed);
  for (let i = 0; i < Math.abs(steps); ++i)
    film.send(steps > 0 ? film.control.faster : film.control.slower);
});
// The page's address with t= set to the moment shown.
filmLink.addEventListener('click', function() {
  if (!film.shown)
    return;
  const url = new URL(location.href);
  url.searchParams.set('t', (film.shown.tick / 60).toFixed(2));
  const link = url.href;
  const told = function() { say('Link to this moment copied: ' + link); };
  if (navigator.clipboard)
    navigator.clipboard.writeText(link).then(told, function() { say('The link to this moment: ' + link); });
  else
    say('The link to this moment: ' + link);
});
keptRecordings.onblocked = function() {
  say('Recordings cannot be kept while another tab holds an older version of this page open: close it.');
};

// The largest recording the game plays (a day of play), refused from its size
// before it is read, in the game's own words (the page puts "bitrot: " before).
const maxRecordingBytes = 114048065;
function tooLarge(name, bytes) {
  return "cannot play '" + name + "': it holds " + bytes + ' bytes, more than the ' + maxRecordingBytes +
         ' it may hold (a day of play)';
}

// The game now or last played (also `Module`, for the tests), and what it
// is doing: 'ready' (none yet), 'starting', 'running', 'stopped', 'ended'.
let game = null;
let gameState = 'ready';
// What to start once the running game has ended.
let startNext = null;
// The game's sounds, decoded once for every game the page plays.
let audio;
// The last recording made, for Download.
let lastRecording = null;
// Whether a runs site serves the page: then a recorded run can be published.
let runsSite = false;
// The canvas's box, in CSS pixels.
let shownBox = [800, 600];
// The game's WebAssembly, compiled once for every game. It is fetched as
// the page loads and must have the digest the page names: a later build,
// published meanwhile, is refused rather than run with this page's script.
const wasmIntegrity = document.querySelector('meta[name="bitrot-wasm-integrity"]').content;
let compiled = null;

// A recording's download name, from its seed (the header's word at 36).
function downloadName(bytes) {
  if (bytes.length < 40)
    return 'bitrot.demo';
  return 'bitrot-' + new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(36, true) + '.demo';
}

function download(bytes) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  link.download = downloadName(bytes);
  link.click();
  setTimeout(function() { URL.revokeObjectURL(link.href); }, 60000);
  return link.download;
}

// Copies what the game has recorded since the last time into the kept
// recording: every second, when the page is hidden or left, and at the end.
// A piece moves the kept copy on only once it is stored: one that could not
// be stored (the quota, a passing error) goes again, with what came after
// it, next time, so the kept copy never has a gap and is marked finished
// only when it is whole. A recording removed meanwhile (in another tab) is
// kept no further.
function keepRecording(module, id) {
  let saved = 0, piece = 0, failures = 0, gone = false, queue = Promise.resolve();
  const keepOnce = async function(finished) {
    let size = 0;
    try {
      size = module.FS.stat(recordingPath).size;
    } catch (e) {
      return true;
    }
    if (size <= saved && !finished)
      return true;
    const bytes = new Uint8Array(size - saved);
    const stream = module.FS.open(recordingPath, 'r');
    module.FS.read(stream, bytes, 0, bytes.length, saved);
    module.FS.close(stream);
    try {
      await keptRecordings.append(id, piece, bytes, finished);
    } catch (error) {
      if (error.name === 'KeptRecordingGone') {
        gone = true;
        clearInterval(every);
        console.log('bitrot: the kept recording was removed; this run is no longer kept');
        return true;
      }
      console.error('bitrot: the recording cannot be kept in this browser: ' + error);
      if (++failures === 3)
        say('This run cannot be kept in this browser (' + error.message + '): download it when the game ends.');
      return false;
    }
    saved = size;
    piece++;
    failures = 0;
    return true;
  };
  const keep = function(finished) {
    queue = queue.then(async function() {
      // The last piece is tried a few times before the page gives up on it.
      for (let tries = finished ? 3 : 1; tries > 0 && !gone; tries--)
        if (await keepOnce(finished))
          return;
    }).catch(function(error) {
      // The game's own file unreadable: said, and the next keeping tries again.
      console.error('bitrot: the recording cannot be kept in this browser: ' + error);
    });
    return queue;
  };
  const every = setInterval(function() { keep(false); }, 1000);
  return {
    keep: keep,
    // The game stopped short of its end (stop-at): what it made is kept, unfinished.
    stop: function() {
      clearInterval(every);
      return keep(false);
    },
    finish: function() {
      clearInterval(every);
      return keep(true);
    },
  };
}
function keepNow() {
  if (game && game.keeper)
    game.keeper.keep(false);
}
document.addEventListener('visibilitychange', function() {
  if (document.visibilityState === 'hidden')
    keepNow();
});
window.addEventListener('pagehide', keepNow);

// The kept recordings, each with its controls.
function showKept(recordings) {
  const list = document.getElementById('kept-list');
  list.textContent = '';
  for (const r of recordings) {
    const ticks = Math.max(0, Math.floor((r.bytes - 44) / 22));
    const item = document.createElement('li');
    const when = new Date(r.started).toLocaleString();
    item.textContent = when + ': ' + (r.world === undefined ? '' : 'world ' + r.world + ', ') +
                       (r.finished ? 'finished' : 'unfinished, ' + ticks + ' ticks') + ' ';
    const control = function(text, label, action) {
      const button = document.createElement('button');
      button.textContent = text;
      button.setAttribute('aria-label', label + ' of ' + when);
      button.addEventListener('click', action);
      item.appendChild(button);
    };
    control('Download', 'Download the recording', function() {
      keptRecordings.bytes(r.id).then(function(bytes) {
        console.log('bitrot: kept recording downloaded as ' + download(bytes) + ', ' + bytes.length + ' bytes');
      });
    });
    control('Watch', 'Watch the recording', function() {
      keptRecordings.bytes(r.id).then(function(bytes) { play(watching(downloadName(bytes), bytes)); });
    });
    control('Remove', 'Remove the recording', function() {
      keptRecordings.remove(r.id).then(function() { return keptRecordings.tidy(); }).then(showKept);
    });
    list.appendChild(item);
  }
  document.getElementById('kept').hidden = recordings.length === 0;
}

function refreshKept() {
  return keptRecordings.tidy().then(showKept, function(error) {
    console.error('bitrot: recordings cannot be kept in this browser: ' + error);
  });
}

// A name a folder can hold a file under: no slashes, never '.' or '..'
// (empty if nothing is left).
function fileName(name) {
  name = name.replace(/\//g, '_');
  return name === '.' || name === '..' ? '' : name;
}

// A name like --best.demo is a file, not an option.
function fileArgument(name) {
  return name.startsWith('-') ? './' + name : name;
}

// A game that watches a recording: the game reads it from a folder of its
// own under the name the player knows it by, so its messages name that file.
function watching(name, bytes) {
  name = fileName(name) || 'recording.demo';
  return {
    file: name,
    arguments: ['--play', fileArgument(name)],
    prepare: function(module) {
      module.FS.mkdir('/play');
      module.FS.writeFile('/play/' + name, bytes);
      module.FS.chdir('/play');
    },
  };
}

// The file ?play (or `option`) names, from this site only.
async function fetchRecording(file, option = 'play') {
  const url = new URL(file, location.href);
  let name = url.pathname.split('/').filter(Boolean).pop() || 'recording.demo';
  try {
    name = decodeURIComponent(name);
  } catch (e) {
    // Shown as it was written.
  }
  if (url.origin !== location.origin)
    throw new Error(option + ": '" + file + "' is not on this site");
  let response;
  try {
    // Asked again each time (unchanged, it costs a "not modified"): a run its
    // moderators hid is gone at once, not when the browser's copy runs out.
    response = await fetch(url, {cache: 'no-cache'});
  } catch (error) {
    throw new Error(option + ": cannot fetch '" + name + "': " + error.message);
  }
  if (!response.ok) {
    // The runs site says why in its own words (a run its moderators removed).
    let why = response.status + ' ' + response.statusText;
    if ((response.headers.get('Content-Type') || '').startsWith('application/json')) {
      try {
        why = (await response.json()).error || why;
      } catch (error) {
        // The status says it.
      }
    }
    throw new Error(option + ": cannot fetch '" + name + "': " + why);
  }
  const announced = Number(response.headers.get('Content-Length'));
  if (announced > maxRecordingBytes)
    throw new Error(tooLarge(name, announced));
  // Read piece by piece, so a file larger than it said stops here too.
  const pieces = [];
  let total = 0;
  for (const reader = response.body.getReader();;) {
    const {done, value} = await reader.read();
    if (done)
      break;
    total += value.length;
    if (total > maxRecordingBytes) {
      reader.cancel();
      throw new Error("cannot play '" + name + "': it holds more than the " + maxRecordingBytes +
                      ' bytes it may hold (a day of play)');
    }
    pieces.push(value);
  }
  return {name: name, bytes: new Uint8Array(await new Blob(pieces).arrayBuffer())};
}

// Today's world: the whole days since 1970-01-01 in UTC, as the game counts
// them for --daily. The page names the number itself, so what it shows is
// what is played even across midnight.
function todaysWorld() { return Math.floor(Date.now() / 86400000); }

// The game the address asks for, or null for none.
async function fromAddress() {
  const run = {};
  if (params.has('stop-at')) {
    const text = params.get('stop-at');
    const tick = Number(text);
    if (!/^[1-9][0-9]*$/.test(text) || !Number.isSafeInteger(tick))
      throw new Error("stop-at: '" + text + "' is not a whole number of ticks from 1 up");
    run.stopAt = tick;
  }
  // With ?play=FILE: every tick at once, timed, as fast as the browser goes.
  run.timedemo = params.has('timedemo');
  if (params.has('world') || params.has('daily')) {
    const text = params.has('daily') ? String(todaysWorld()) : params.get('world');
    if (!/^(0|[1-9][0-9]*)$/.test(text) || Number(text) > 4294967295)
      throw new Error("world: '" + text + "' is not a whole number from 0 to 4294967295");
    if (params.has('play') || params.has('kept'))
      throw new Error('world: a recording plays the world it names');
    run.world = Number(text);
  }
  // &ghost=FILE: a run of the same world to race; alone, its world is played.
  if (params.has('ghost')) {
    const file = params.get('ghost');
    if (file === '')
      throw new Error('ghost: no file named');
    if (run.timedemo)
      throw new Error('ghost: the timedemo plays a recording alone');
    run.ghost = await fetchRecording(file, 'ghost');
  }
  if (params.has('record')) {
    recordBox.checked = true;
    return Object.assign(run, {record: true, downloadAtEnd: true});
  }
  // &t=12.40: the recording opens at that moment, in seconds, paused.
  let at = [];
  if (params.has('t')) {
    const text = params.get('t');
    if (!/^(0|[1-9][0-9]{0,8})(\.[0-9]{1,3})?$/.test(text))
      throw new Error("t: '" + text + "' is not a moment in seconds, such as 12.40");
    if (!params.has('play') && !params.has('kept'))
      throw new Error('t: a moment of a recording: it goes with play');
    if (run.timedemo)
      throw new Error('t: the timedemo plays the whole recording');
    at = ['--at', text + 's'];
  }
  if (params.has('play')) {
    const file = params.get('play');
    if (file === '')
      throw new Error('play: no file named');
    const fetched = await fetchRecording(file);
    const watched = watching(fetched.name, fetched.bytes);
    watched.arguments = watched.arguments.concat(at, run.timedemo ? ['--timedemo'] : []);
    return Object.assign(run, watched, {shareable: true});
  }
  if (params.has('kept')) {
    const id = Number(params.get('kept'));
    const kept = await keptRecordings.tidy();
    if (!kept.find(function(k) { return k.id === id; }))
      throw new Error("kept: no recording '" + params.get('kept') + "' is kept in this browser");
    const bytes = await keptRecordings.bytes(id);
    const watched = watching(downloadName(bytes), bytes);
    watched.arguments = watched.arguments.concat(at, run.timedemo ? ['--timedemo'] : []);
    return Object.assign(run, watched);
  }
  return run.stopAt || run.timedemo || run.world !== undefined || run.ghost ? Object.assign(run, {arguments: []})
                                                                              : null;
}

// The picture: the largest 4:3 box the stage holds, in whole CSS pixels,
// centred. A box with fewer device pixels than the picture has is drawn in
// exactly those (devicePixelRatio), so nothing is scaled twice; a larger
// one takes the picture's own pixels, all the detail there is, and the
// browser scales them with the filter a blit would use, without the cost of
// drawing a larger canvas every frame (a phone's screen took 1.45 times as
// long a frame).
function layout() {
  const canvas = document.getElementById('canvas');
  const box = stage.getBoundingClientRect();
  const width = Math.max(1, Math.floor(Math.min(box.width, box.height * 4 / 3)));
  const height = Math.max(1, Math.floor(width * 3 / 4));
  canvas.style.width = width + 'px';
  canvas.style.height = height + 'px';
  canvas.style.left = Math.floor((box.width - width) / 2) + 'px';
  canvas.style.top = Math.floor((box.height - height) / 2) + 'px';
  shownBox = [width, height];
}

// The canvas's pixels for its box, asked by the game every animation frame:
// a window moved to a screen of another density changes no size.
function pictureSize() {
  const ratio = window.devicePixelRatio || 1;
  const device = [Math.round(shownBox[0] * ratio), Math.round(shownBox[1] * ratio)];
  return device[0] < 800 ? device : [800, 600];
}

function showMenu(shown) {
  menu.hidden = !shown;
  if (shown)
    playButton.focus();
}

function compileWasm() {
  // Asked of the server each time (an unchanged file costs a "not
  // modified"): a copy the browser kept on its own guess, as it does for a
  // file sent without Cache-Control, may be an earlier build's.
  compiled = WebAssembly.compileStreaming(fetch('bitrot.wasm', {integrity: wasmIntegrity, cache: 'no-cache'}));
  // Tried again at the next game, where the network failed.
  compiled.catch(function() { compiled = null; });
  return compiled;
}

// Why the WebAssembly could not be had: when the site still serves a file
// of that name, it is another build's.
function loadFailure(error) {
  return fetch('bitrot.wasm', {method: 'HEAD', cache: 'no-store'}).then(function(response) {
    return response.ok ? anotherBuild : error.message;
  }, function() { return error.message; });
}

// The WebAssembly, instantiated for each game.
function instantiateWasm(imports, receive) {
  (compiled || compileWasm()).catch(function(error) {
    return loadFailure(error).then(function(why) { throw new Error(why); });
  }).then(function(module) {
    return WebAssembly.instantiate(module, imports).then(function(instance) { receive(instance, module); });
  }).catch(function(error) {
    refuse('bitrot: the game cannot be loaded: ' + error.message);
  });
  return {};
}

// Ends a game that never started: what is wrong, on the page and in its
// console, and the end a refused command line gives the game.
function refuse(text) {
  console.error(text);
  say(text);
  gameEnded(null, 2);
}

function gameEnded(module, status) {
  const ended = function() {
    if (module) {
      audio = module.audio;
      if (module.recording) {
        try {
          lastRecording = module.FS.readFile(recordingPath);
        } catch (e) {
          lastRecording = null;
        }
      }
    }
    gameState = 'ended';
    hideFilm();
    console.log('bitrot: the game has ended, exit status ' + status);
    if (!/^(in sync|out of sync|stopped after|bitrot:)/.test(statusLine.textContent))
      say('The game has ended.');
    downloadButton.hidden = !lastRecording;
    publishForm.hidden = !(runsSite && lastRecording && module && module.recording);
    if (module && module.downloadAtEnd && status === 0 && lastRecording)
      console.log('bitrot: recording offered as ' + download(lastRecording) + ', ' + lastRecording.length + ' bytes');
    playButton.textContent = 'Play again';
    refreshKept();
    if (startNext) {
      const run = startNext;
      startNext = null;
      start(run);
    } else {
      showMenu(true);
    }
  };
  // The recording is kept whole before the page says the game has ended.
  if (module)
    module.ended = true;
  (module && module.keeper ? module.keeper.finish() : Promise.resolve()).then(ended, ended);
}

// Starts a game on a fresh canvas.
async function start(run) {
  gameState = 'starting';
  showMenu(false);
  controls.release();
  downloadButton.hidden = true;
  publishForm.hidden = true;
  lastRecording = null;
  hideFilm();
  filmLink.hidden = !run.shareable;
  say('');
  const old = document.getElementById('canvas');
  const canvas = old.cloneNode(false);
  canvas.width = 800;
  canvas.height = 600;
  old.replaceWith(canvas);
  const world = run.world === undefined ? [] : ['--world', String(run.world)];
  const module = {
    canvas: canvas,
    arguments: (run.arguments || []).concat(world),
    preRun: [],
    stopAt: run.stopAt,
    downloadAtEnd: run.downloadAtEnd,
    audio: audio,
    pictureSize: pictureSize,
    heldKeys: controls.held,
    filmShown: filmShown,
    instantiateWasm: instantiateWasm,
    print: function(text) {
      console.log(text);
      if (/^(in sync|out of sync|stopped after)/.test(text))
        say(text);
    },
    printErr: function(text) {
      console.error(text);
      // The usage after a refused moment is the desktop's; the page shows the sentence.
      if (text.startsWith('bitrot:'))
        say(text);
    },
    gameStopped: function(tick) {
      gameState = 'stopped';
      if (module.keeper)
        module.keeper.stop();
      hideFilm();
      console.log('bitrot: stopped at tick ' + tick);
      say('Stopped at tick ' + tick + '.');
    },
    gameEnded: function(status) { gameEnded(module, status); },
  };
  // Without its context the picture is gone for good: the game stops.
  canvas.addEventListener('webglcontextlost', function() { module.contextLost = true; });
  // The files the game reads, written in this order before it starts: the
  // ghost goes into the folder the recording watched chose.
  const writeFiles = run.prepare ? [run.prepare] : [];
  if (run.world !== undefined)
    say('World ' + run.world);
  if (run.record) {
    module.arguments = ['--record', recordingPath].concat(world);
    module.recording = true;
    // The game starts at once and records in memory; it is kept in this
    // browser from whenever the storage answers, if it does.
    keptRecordings.start(run.world).then(function(id) {
      module.keeper = keepRecording(module, id);
      if (module.ended)
        module.keeper.finish().then(refreshKept);
      else if (gameState === 'stopped')
        module.keeper.stop();
    }, function(error) {
      console.error('bitrot: the recording cannot be kept in this browser: ' + error);
    });
  }
  if (run.ghost) {
    // Beside the recording watched, or in a folder of its own, under its own
    // name, so a refusal names it as the player knows it.
    let ghostName = fileName(run.ghost.name);
    if (!ghostName || ghostName === run.file)
      ghostName = 'ghost-' + ghostName + '.demo';
    writeFiles.push(function() {
      if (!run.prepare) {
        module.FS.mkdir('/ghost');
        module.FS.chdir('/ghost');
      }
      module.FS.writeFile(ghostName, run.ghost.bytes);
    });
    module.arguments = module.arguments.concat(['--ghost', fileArgument(ghostName)]);
  }
  module.preRun.push(function() {
    writeFiles.forEach(function(write) { write(module); });
  });
  if (calmBox.checked)
    module.arguments = module.arguments.concat(['--calm']);
  game = window.Module = module;
  layout();
  canvas.focus();
  module.preRun.push(function() { gameState = 'running'; });
  createBitrot(module);
}

// Starts a game now, or as soon as the one running has ended.
function play(run) {
  if (gameState === 'starting' || gameState === 'running') {
    startNext = run;
    game.closeRequested = true;
  } else {
    start(run);
  }
}

function watchFile(file) {
  if (file.size > maxRecordingBytes) {
    console.error('bitrot: ' + tooLarge(file.name, file.size));
    say('bitrot: ' + tooLarge(file.name, file.size));
    return;
  }
  file.arrayBuffer().then(function(buffer) {
    play(watching(file.name, new Uint8Array(buffer)));
  }, function(error) {
    say("bitrot: cannot watch '" + file.name + "': " + error);
  });
}

publishForm.addEventListener('submit', function(event) {
  event.preventDefault();
  const name = publishName.value.trim();
  const bytes = lastRecording;
  if (!bytes)
    return;
  localStorage.setItem('bitrot-name', name);
  publishForm.hidden = true;
  say('Publishing: the site replays the run\u2026');
  publishRecording(name, bytes).then(function(run) {
    console.log('bitrot: published as run ' + run.id);
    namePanel.show();
    say('Published as run ' + run.id + (run.goal_time ? ', the goal in ' + run.goal_time + ' s' : '') +
        ': see it among the runs.');
  }, function(error) {
    console.error('bitrot: not published: ' + error.message);
    say('Not published: ' + error.message);
    publishForm.hidden = false;
  });
});

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen();
    return;
  }
  gameArea.requestFullscreen().catch(function(error) {
    say('Fullscreen is not available here: ' + error.message);
  });
}

playButton.addEventListener('click', function() { play({record: recordBox.checked}); });
document.getElementById('today').addEventListener('click', function() {
  play({record: recordBox.checked, world: todaysWorld()});
});
downloadButton.addEventListener('click', function() {
  console.log('bitrot: recording downloaded as ' + download(lastRecording) + ', ' + lastRecording.length + ' bytes');
});
document.getElementById('watch').addEventListener('click', function() { document.getElementById('file').click(); });
document.getElementById('file').addEventListener('change', function(event) {
  if (event.target.files[0])
    watchFile(event.target.files[0]);
  event.target.value = '';
});
document.addEventListener('dragover', function(event) { event.preventDefault(); });
document.addEventListener('drop', function(event) {
  event.preventDefault();
  if (event.dataTransfer.files[0])
    watchFile(event.dataTransfer.files[0]);
});

const fullscreenButton = document.getElementById('fullscreen');
fullscreenButton.hidden = !document.fullscreenEnabled;
fullscreenButton.addEventListener('click', toggleFullscreen);
document.addEventListener('fullscreenchange', function() {
  fullscreenButton.textContent = document.fullscreenElement ? 'Leave fullscreen' : 'Fullscreen';
});
// Browsers keep Escape in fullscreen for leaving it, and some let the page
// see it too: here it only leaves fullscreen, in every browser, and never
// ends the game by the way.
window.addEventListener('keydown', function(event) {
  if (event.code === 'Escape' && document.fullscreenElement) {
    event.stopImmediatePropagation();
    event.preventDefault();
    document.exitFullscreen();
  }
}, true);

// A double tap (or click) on the picture switches fullscreen.
let lastTap = 0;
stage.addEventListener('touchend', function(event) {
  if (event.target.closest('#menu') || event.touches.length > 0)
    return;
  event.preventDefault();
  if (event.timeStamp - lastTap < 350) {
    lastTap = 0;
    toggleFullscreen();
  } else {
    lastTap = event.timeStamp;
  }
});
stage.addEventListener('dblclick', function(event) {
  if (!event.target.closest('#menu'))
    toggleFullscreen();
});

// The touch controls, where there is a touch screen.
function touchScreen() {
  document.body.classList.add('touch');
  layout();
}
if (navigator.maxTouchPoints > 0 || matchMedia('(any-pointer: coarse)').matches)
  touchScreen();
window.addEventListener('touchstart', function() {
  if (!document.body.classList.contains('touch'))
    touchScreen();
}, {passive: true});
for (const panel of document.querySelectorAll('.pad'))
  controls.attach(panel);

new ResizeObserver(layout).observe(stage);
window.addEventListener('resize', layout);
layout();

// Kept for playing offline, where the browser can.
if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').then(function(registration) {
    // A worker that gave up (a file it fetched was another build's, or
    // storage failed) leaves the build kept before, if any.
    const worker = registration.installing;
    if (worker) {
      worker.addEventListener('statechange', function() {
        if (worker.state === 'redundant')
          console.log('bitrot: this build was not kept for playing offline this time');
      });
    }
  }).catch(function(error) {
    console.error('bitrot: the page cannot be kept for playing offline: ' + error);
  });
}

// A runs site answers its API beside the page; a plain static site does not,
// and the page then offers nothing of publishing.
fetch('api/site', {cache: 'no-store'}).then(function(response) {
  return response.ok ? response.json() : null;
}).then(function(site) {
  runsSite = Boolean(site && site.runs_site);
  document.getElementById('board-link').hidden = !runsSite;
  if (runsSite && gameState === 'ended')
    publishForm.hidden = !(lastRecording && game && game.recording);
}, function() {});
publishName.value = localStorage.getItem('bitrot-name') || '';
calmBox.checked = localStorage.getItem('bitrot-calm') === 'on';
calmBox.addEventListener('change', function() { localStorage.setItem('bitrot-calm', calmBox.checked ? 'on' : 'off'); });
// The warning, once: on the first visit, before anything is played.
if (localStorage.getItem('bitrot-calm') === null) {
  document.getElementById('flash-warning').hidden = false;
  localStorage.setItem('bitrot-calm', 'off');
}
const namePanel = setUpNamePanel(publishForm.querySelector('.name-panel'), publishName);

compileWasm();
refreshKept();
fromAddress().then(function(run) {
  if (run) {
    start(run);
  } else {
    showMenu(true);
    console.log('bitrot: ready');
  }
}, function(error) {
  refuse('bitrot: ' + error.message);
});
