'use strict';
// Recordings kept in this browser's IndexedDB, so that a run recorded in the
// page survives a closed tab, a crash or a navigation.
//
// Database "bitrot", version 2:
//   recordings  {id, started (ms since 1970), finished, bytes, world (its number,
//               or absent for a game of its own)}, keyed by id
//   chunks      the bytes of each recording as they were written, in
//               pieces, keyed by [id, piece]
// Version 1 also kept a dropped recording on its way to a fresh page; the
// page now watches it in place.
// Kept recordings stay for 30 days from their start, or until the player
// removes them; when a new one starts, the oldest go beyond 20.
const keptRecordings = (function() {
  const keepDays = 30, keepAtMost = 20;

  function request(r) {
    return new Promise(function(resolve, reject) {
      r.onsuccess = function() { resolve(r.result); };
      r.onerror = function() { reject(r.error); };
    });
  }

  function done(transaction) {
    return new Promise(function(resolve, reject) {
      transaction.oncomplete = function() { resolve(); };
      transaction.onerror = transaction.onabort = function() { reject(transaction.error); };
    });
  }

  let opened = null;
  function db() {
    if (!opened) {
      const r = indexedDB.open('bitrot', 2);
      // Another tab holds an older version open and has not let it go.
      r.onblocked = function() {
        if (keptRecordings.onblocked)
          keptRecordings.onblocked();
      };
      r.onupgradeneeded = function(event) {
        if (event.oldVersion < 1) {
          r.result.createObjectStore('recordings', {keyPath: 'id', autoIncrement: true});
          r.result.createObjectStore('chunks');
        }
        if (r.result.objectStoreNames.contains('given'))
          r.result.deleteObjectStore('given');
      };
      opened = request(r).then(function(database) {
        // A newer page in another tab upgrades the database: let it.
        database.onversionchange = function() {
          database.close();
          opened = null;
        };
        return database;
      }, function(error) {
        opened = null;
        throw error;
      });
    }
    return opened;
  }

  function pieces(id) { return IDBKeyRange.bound([id, 0], [id, Infinity]); }

  async function remove(id) {
    const t = (await db()).transaction(['recordings', 'chunks'], 'readwrite');
    t.objectStore('recordings').delete(id);
    t.objectStore('chunks').delete(pieces(id));
    return done(t);
  }

  async function list() {
    const t = (await db()).transaction('recordings');
    return request(t.objectStore('recordings').getAll());
  }

  // Pieces whose recording is gone (removed in another tab while it was
  // kept), in one transaction with the list, so that a recording another tab
  // starts meanwhile is not taken for gone.
  async function removeStrayPieces() {
    const t = (await db()).transaction(['recordings', 'chunks'], 'readwrite');
    const committed = done(t);
    const ids = new Set(await request(t.objectStore('recordings').getAllKeys()));
    const keys = await request(t.objectStore('chunks').getAllKeys());
    for (const stray of new Set(keys.map(function(k) { return k[0]; }).filter(function(id) { return !ids.has(id); })))
      t.objectStore('chunks').delete(pieces(stray));
    return committed;
  }

  return {
    list: list,
    remove: remove,
    // Called when the database waits for another tab to close it.
    onblocked: null,

    // Removes what has outlived its keeping; the rest, newest first.
    async tidy() {
      const now = Date.now();
      const all = await list();
      const kept = [];
      for (const r of all) {
        if (now - r.started > keepDays * 86400000)
          await remove(r.id);
        else
          kept.push(r);
      }
      await removeStrayPieces();
      return kept.sort(function(a, b) { return b.started - a.started; });
    },

    // A new recording, room made for it; its id.
    async start(world) {
      const all = (await list()).sort(function(a, b) { return b.started - a.started; });
      for (const old of all.slice(keepAtMost - 1))
        await remove(old.id);
      const t = (await db()).transaction('recordings', 'readwrite');
      const committed = done(t);
      const id = await request(t.objectStore('recordings').add(Object.assign({started: Date.now(), finished: false, bytes: 0},
        world === undefined ? {} : {world: world})));
      await committed;
      return id;
    },

    // The next piece of a recording's bytes, and whether the game has ended.
    // Fails with a KeptRecordingGone error, storing nothing, when the
    // recording is no longer kept.
    async append(id, piece, bytes, finished) {
      const t = (await db()).transaction(['recordings', 'chunks'], 'readwrite');
      const committed = done(t);
      const recordings = t.objectStore('recordings');
      const r = await request(recordings.get(id));
      if (!r) {
        t.abort();
        await committed.catch(function() {});
        const error = new Error('the recording is no longer kept');
        error.name = 'KeptRecordingGone';
        throw error;
      }
      t.objectStore('chunks').put(bytes, [id, piece]);
      r.bytes += bytes.length;
      r.finished = finished;
      recordings.put(r);
      return committed;
    },

    async bytes(id) {
      const t = (await db()).transaction('chunks');
      const all = await request(t.objectStore('chunks').getAll(pieces(id)));
      const joined = new Uint8Array(all.reduce(function(n, c) { return n + c.length; }, 0));
      let at = 0;
      for (const c of all) {
        joined.set(c, at);
        at += c.length;
      }
      return joined;
    },
  };
})();
