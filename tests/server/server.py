"""The runs site's server, for real, on loopback:
    server.py CASE
with BITROT_SERVER, BITROT_REPLAY, RANDOM_RECORDING, RECORDING_EDIT,
RECORDINGS (the kept recordings' folder), NGINX_EXAMPLE (the example
configuration) and, for the page, SITE in the environment."""
import concurrent.futures
import contextlib
import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import types

sys.path.insert(0, os.path.dirname(__file__))
from runs_site import (NAME_KEYS, REPLAY, SERVER, WORK, Reply, Server, check, fail, fake, fnv_checks, free_port,  # noqa: E402
                       made, process_status, publish, quote, read, request, start_postgres)
import signal  # noqa: E402

RECORDING_EDIT = os.environ.get("RECORDING_EDIT", "")
RECORDINGS = os.environ.get("RECORDINGS", "")
NGINX_EXAMPLE = os.environ.get("NGINX_EXAMPLE", "")
SITE = os.environ.get("SITE", "")
CASE = sys.argv[1]


def replay_account(data):
    """What bitrot-replay says of a recording: its goal tick (or None) and
    its verdict line."""
    path = os.path.join(WORK, "account.demo")
    with open(path, "wb") as f:
        f.write(data)
    out = subprocess.run([REPLAY, "--verify", path], capture_output=True, text=True).stdout
    goal = re.search(r"^goal taken in tick ([0-9]+)$", out, re.M)
    return (int(goal.group(1)) if goal else None), out.strip().splitlines()[-1]


def edited(data, tick, what):
    src, out = os.path.join(WORK, "edit-in.demo"), os.path.join(WORK, "edit-out.demo")
    with open(src, "wb") as f:
        f.write(data)
    subprocess.check_call([RECORDING_EDIT, src, out, str(tick), what])
    return read(out)


def board(port, query=""):
    """Every run on the board, following each page's next address."""
    runs, address, pages = [], "/api/runs" + query, 0
    while address:
        reply = request(port, "GET", address)
        check(reply.status == 200, "GET %s: %d %s" % (address, reply.status, reply.body))
        page = reply.json()
        check(len(page["runs"]) <= 50, "a page of %d runs" % len(page["runs"]))
        check(page["next"] is None or len(page["runs"]) == 50, "a short page with a next address")
        runs += page["runs"]
        address = page["next"]
        pages += 1
    return runs, pages


def board_order_holds(runs):
    goal = [r for r in runs if r["goal_tick"] is not None]
    rest = [r for r in runs if r["goal_tick"] is None]
    check(runs == goal + rest, "runs without the goal listed before one with it")
    check(goal == sorted(goal, key=lambda r: (r["goal_tick"], r["id"])), "the goal runs are not fastest first")
    check(rest == sorted(rest, key=lambda r: -r["id"]), "the runs without the goal are not newest first")


def the_bad_uploads(linux):
    """(what, body, headers, status, message pattern): each refused, nothing kept."""
    long_header = {"X-Filler": "x" * 20000}
    other_version = fnv_checks(linux[:8] + (3).to_bytes(4, "little") + linux[12:])
    unknown_generator = fnv_checks(linux[:16] + (12345).to_bytes(4, "little") + linux[20:])
    damaged = bytearray(linux)
    damaged[44 + 22 * 5 + 3] ^= 0x40
    return [
        ("not a recording", b"hello, world\n" * 10, {}, 400, r"^'recording': not a bitrot recording$"),
        ("empty", b"", {}, 400, r"^'recording': "),
        ("damaged", bytes(damaged), {}, 400, r"^'recording': .*tick 6"),
        ("cut inside a record", linux[:44 + 22 * 3 + 7], {}, 400, r"^'recording': .*cut"),
        ("another version", other_version, {}, 400, r"^.recording.: .*version 3"),
        ("an unknown generator", unknown_generator, {}, 400, r"^'recording': .*generator"),
        ("out of sync", edited(linux, 100, "keys"), {}, 422, r"^out of sync from tick 100 of 168"),
        ("compressed", linux, {"Content-Encoding": "gzip"}, 415, r"Content-Encoding"),
        ("a huge header", linux, long_header, 431, r"header"),
    ]


def api_suite(port, store, proxied=False):
    """Publishing, reading and refusing, through `port`; `store()` counts the
    runs and recordings the database holds."""
    linux = read(os.path.join(RECORDINGS, "linux-escape.demo"))
    windows = read(os.path.join(RECORDINGS, "windows-escape.demo"))
    killed = read(os.path.join(RECORDINGS, "linux-killed.demo"))
    page = made("page", 600, 11)
    goal = made("linux", 1500, 5, walk=True)
    windows_goal = made("windows", 1500, 6, walk=True)
    published = {}
    for name, data, system, ended in [("linux", linux, "linux", True), ("windows", windows, "windows", True),
                                      ("page", page, "web", True), ("goal", goal, "linux", True),
                                      ("windows goal", windows_goal, "windows", True),
                                      ("killed", killed, "linux", False)]:
        reply = publish(port, name, data)
        check(reply.status == 201, "%s: %d %s" % (name, reply.status, reply.body))
        run = reply.json()
        # The name's key comes with its first publication, and only then.
        check(re.fullmatch(r"[0-9a-f]{32}", run.pop("key", "")), "%s: no key for a new name: %s" % (name, run))
        goal_tick, verdict = replay_account(data)
        print("%s: run %d, goal tick %s, %s" % (name, run["id"], run["goal_tick"], run["verdict"]))
        check(run["goal_tick"] == goal_tick, "%s: the goal tick %s, the replay says %s" % (name, run["goal_tick"], goal_tick))
        check(run["verdict"] == verdict, "%s: the verdict %r, the replay says %r" % (name, run["verdict"], verdict))
        check(run["system"] == system and run["ended"] == ended and run["name"] == name,
              "%s: %s" % (name, run))
        check(run["ticks"] == (len(data) - 44 - (21 if ended else 0)) // 22, "%s: ticks %d" % (name, run["ticks"]))
        check(run["seed"] == int.from_bytes(data[36:40], "little"), "%s: seed %d" % (name, run["seed"]))
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", run["published"]), "published " + run["published"])
        check(reply.headers.get("location") == run["address"], "no Location")
        fetched = request(port, "GET", run["recording"])
        check(fetched.status == 200 and fetched.body == data, "%s: the download is not the recording" % name)
        check('filename="bitrot-' in fetched.headers.get("content-disposition", ""), "no download name")
        check(request(port, "GET", run["address"]).json() == run, "%s: GET of the run differs" % name)
        published[name] = run
    check(published["goal"]["goal_tick"] is not None and published["windows goal"]["goal_tick"] is not None,
          "the walking runs reached no goal")
    check(published["goal"]["goal_time"] == "%.2f" % (published["goal"]["goal_tick"] / 60), "the goal's time")

    # A name is its first publisher's: without its key, under a lookalike
    # too, nothing is replayed or kept; with it, the owner publishes on.
    kept = store()
    stranger = made("linux", 90, 23)
    for name, key in [("linux", None), ("LINUX", None), ("g\u043eal", None), ("linux", "0" * 32)]:
        reply = publish(port, name, stranger, key=key)
        check(reply.status == 403 and reply.json()["error"] ==
              "the name %s is taken: publish with its key, or under another name" % name,
              "%r without its key: %d %s" % (name, reply.status, reply.body))
    check(store() == kept, "a stranger's run was kept")
    owner = publish(port, "Linux", stranger, key=NAME_KEYS["linux"])
    check(owner.status == 201 and "key" not in owner.json() and owner.json()["name"] == "Linux",
          "the owner under another case: %d %s" % (owner.status, owner.body))
    mine = board(port, "?name=LINUX")[0]
    check(sorted(r["id"] for r in mine) == sorted([published["linux"]["id"], owner.json()["id"]]),
          "the name's runs: %s" % [r["id"] for r in mine])

    # A world's run names it, and the board filters by world.
    for run in published.values():
        check(run["world"] is None and run["play_world"] is None and run["race"] is None,
              "a game of its own with a world: %s" % run)
    world_run = publish(port, "worldly", made("page", 200, 41, world=4294967295))
    check(world_run.status == 201, "a world's run: %d %s" % (world_run.status, world_run.body))
    world_run = world_run.json()
    check(world_run["world"] == 4294967295 and world_run["seed"] == 4294967295 and world_run["system"] == "any" and
          world_run["play_world"] == "/?world=4294967295" and
          world_run["race"] == "/?world=4294967295&ghost=runs/%d.demo" % world_run["id"], "a world's run: %s" % world_run)
    listed = request(port, "GET", "/api/runs?world=4294967295").json()["runs"]
    check([r["id"] for r in listed] == [world_run["id"]], "?world=4294967295 lists %s" % [r["id"] for r in listed])
    check(request(port, "GET", "/api/runs?world=x").status == 400, "?world=x")

    # The same bytes again: the same run, also when many send them at once.
    runs_before = store()
    again = publish(port, "someone else", linux)
    check(again.status == 200 and again.json()["id"] == published["linux"]["id"], "the same bytes again: %d" % again.status)
    fresh = made("windows", 300, 21)
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        replies = list(pool.map(lambda i: publish(port, "racer %d" % i, fresh), range(8)))
    statuses = sorted(r.status for r in replies)
    ids = {r.json()["id"] for r in replies}
    print("the same bytes 8 times at once: %s, ids %s" % (statuses, ids))
    check(statuses == [200] * 7 + [201] and len(ids) == 1, "the same bytes at once: %s %s" % (statuses, ids))
    check(store() == (runs_before[0] + 1, runs_before[1] + 1), "rows %s after one new run" % (store(),))

    # Refusals: each with its status and words, nothing kept.
    kept = store()
    for what, data, headers, status, pattern in the_bad_uploads(linux):
        reply = publish(port, "bad", data, headers)
        message = reply.json().get("error", "") if reply.body.startswith(b"{") else reply.body.decode(errors="replace")
        print("%s: %d %s" % (what, reply.status, message))
        if proxied and what == "a huge header":
            # nginx refuses it before the server sees it.
            check(reply.status in (400, 431), "%s: %d" % (what, reply.status))
            continue
        check(reply.status == status, "%s: status %d, not %d (%s)" % (what, reply.status, status, message))
        check(re.search(pattern, message), "%s: %r" % (what, message))
        check(store() == kept, "%s: something was kept" % what)
    for raw in [b"", b"   ", b"x" * 33, b"a\x01b", b"caf\xe9", b"\xc0\xaf"]:
        reply = request(port, "POST", "/api/runs?name=" + "".join("%%%02X" % b for b in raw), fresh)
        check(reply.status == 400, "the name %r: %d" % (raw, reply.status))
    check(store() == kept, "a bad name kept something")
    for name in ["  Zoë 🚀  ", "x" * 32, "<script>alert(1)</script>"]:
        reply = publish(port, name, made("linux", 120 + len(name), 31 + len(name)))
        check(reply.status == 201 and reply.json()["name"] == name.strip(), "the name %r: %d %s" % (name, reply.status, reply.body))

    # Oversized: refused from the length it announces, before the body.
    reply = raw_exchange(port, b"POST /api/runs?name=big HTTP/1.1\r\nHost: x\r\nContent-Length: 5242880\r\n"
                               b"Content-Type: application/octet-stream\r\n\r\n")
    print("5 MiB announced: %r" % reply.split(b"\r\n")[0])
    check(reply.startswith(b"HTTP/1.1 413"), "a 5 MiB body announced: " + reply[:80].decode())

    # Reading: unknown runs, bad filters.
    for path, status in [("/api/runs/999999", 404), ("/api/runs/abc", 404), ("/runs/999999.demo", 404),
                         ("/api/runs?system=amiga", 400), ("/api/runs?seed=-1", 400), ("/api/runs?after=zz", 400),
                         ("/api/nothing", 404)]:
        reply = request(port, "GET", path)
        check(reply.status == status and "error" in reply.json(), "GET %s: %d %s" % (path, reply.status, reply.body))
    reply = request(port, "DELETE", "/api/runs")
    check(reply.status == 405, "DELETE: %d" % reply.status)
    return published


def raw_exchange(port, data):
    """Sends bytes as they are and reads the answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR) if not data.startswith(b"POST") else None
        answer = b""
        while b"\r\n\r\n" not in answer:
            got = s.recv(65536)
            if not got:
                break
            answer += got
        return answer


def pagination(port, system_counts):
    """Many runs: every page of the board, and its filters."""
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        made_runs = list(pool.map(lambda i: (["linux", "windows", "page"][i % 3], made(["linux", "windows", "page"][i % 3], 30, 1000 + i)),
                                  range(110)))
    for system, data in made_runs:
        reply = publish(port, "many", data)
        check(reply.status == 201, "many: %d %s" % (reply.status, reply.body))
        system_counts[{"page": "web"}.get(system, system)] += 1
    runs, pages = board(port)
    print("board: %d runs on %d pages" % (len(runs), pages))
    check(len(runs) == sum(system_counts.values()), "the board has %d runs, not %d" % (len(runs), sum(system_counts.values())))
    check(len({r["id"] for r in runs}) == len(runs), "a run on two pages")
    board_order_holds(runs)
    for system, count in system_counts.items():
        filtered, _ = board(port, "?system=" + system)
        check(len(filtered) == count and all(r["system"] == system for r in filtered),
              "?system=%s: %d runs, not %d" % (system, len(filtered), count))
        board_order_holds(filtered)
    seed = runs[7]["seed"]
    filtered, _ = board(port, "?seed=%d" % seed)
    check([r["id"] for r in filtered] == [r["id"] for r in runs if r["seed"] == seed], "?seed=%d" % seed)
    return runs


def sqlite_rows(path):
    def count():
        out = subprocess.check_output(["sqlite3", path, "SELECT (SELECT count(*) FROM runs) || ' ' || (SELECT count(*) FROM recordings)"],
                                      text=True)
        runs, recordings = out.split()
        return int(runs), int(recordings)
    return count


def case_sqlite():
    """The whole API on a fresh SQLite file; then a restart keeps the board."""
    data = os.path.join(WORK, "data")
    server = Server("--data", data)
    store = sqlite_rows(os.path.join(data, "runs.sqlite"))
    published = api_suite(server.port, store)
    counts = {"linux": 0, "windows": 0, "web": 0, "any": 0}
    for run in board(server.port)[0]:
        counts[run["system"]] += 1
    before = pagination(server.port, counts)
    check(before[0]["id"] in (published["goal"]["id"], published["windows goal"]["id"]), "a goal run is not first")
    server.stop()
    server.start()
    after, _ = board(server.port)
    check(after == before, "the board differs after a restart")
    server.stop()


def case_limits():
    """Publications per address, the proxy's address trusted only from the
    proxy, and a verdict that takes longer than the answer waits."""
    server = Server("--data", os.path.join(WORK, "limited"), "--publish-limit", "2", "--proxy", "127.0.0.2")
    statuses = [publish(server.port, "me", made("linux", 30, 500 + i)).status for i in range(3)]
    print("three publications at 2 a minute: %s" % statuses)
    third = publish(server.port, "me", made("linux", 30, 503))
    check(statuses[:2] == [201, 201] and statuses[2] == 429 and third.status == 429, "the limit: %s" % statuses)
    check(int(third.headers.get("retry-after", "0")) >= 1, "no Retry-After: %s" % third.headers)
    # A header naming another client is not believed from a client.
    spoofed = publish(server.port, "me", made("linux", 30, 504), {"X-Forwarded-For": "10.1.2.3"})
    check(spoofed.status == 429, "X-Forwarded-For from a client was believed: %d" % spoofed.status)
    server.stop()

    # Behind the configured proxy (127.0.0.1 here), each forwarded address has its own allowance.
    server = Server("--data", os.path.join(WORK, "proxied"), "--publish-limit", "1", "--proxy", "127.0.0.1")
    first = publish(server.port, "a", made("linux", 30, 510), {"X-Forwarded-For": "10.0.0.1"})
    second = publish(server.port, "b", made("linux", 30, 511), {"X-Forwarded-For": "10.0.0.2"})
    third = publish(server.port, "a", made("linux", 30, 512), {"X-Forwarded-For": "10.0.0.1"})
    print("behind a proxy: %d %d %d" % (first.status, second.status, third.status))
    check((first.status, second.status, third.status) == (201, 201, 429), "per forwarded address")
    server.stop()

    # On a dual-stack socket the proxy arrives as ::ffff:127.0.0.1 and is still
    # the proxy; a range names it as well as an address does.
    for proxy in ["127.0.0.1", "127.0.0.0/8"]:
        server = Server("--address", "::", "--data", os.path.join(WORK, "dual-" + proxy.replace("/", "-")),
                        "--publish-limit", "1", "--proxy", proxy)
        statuses = [publish(server.port, "v6", made("linux", 30, 515 + i), {"X-Forwarded-For": "10.0.0.%d" % i}).status
                    for i in range(2)]
        check(statuses == [201, 201], "behind a proxy on a dual-stack socket (%s): %s" % (proxy, statuses))
        server.stop()

    # A verdict not in at once: 202 and an address to follow.
    server = Server("--data", os.path.join(WORK, "slow"), "--answer-within", "0")
    data = made("page", 3000, 520)
    reply = request(server.port, "POST", "/api/runs?name=slow", data)
    check(reply.status == 202 and reply.json()["poll"].startswith("/api/publications/"), "202: %d %s" % (reply.status, reply.body))
    followed = publish(server.port, "slow too", data)
    check(followed.status in (200, 201) and followed.json()["ticks"] == 3000, "followed: %d" % followed.status)
    server.stop()

    # A replay that runs out of time is refused, and the server goes on.
    server = Server("--data", os.path.join(WORK, "timed"), "--verify-time-limit", "1")
    reply = publish(server.port, "long", made("linux", 60 * 60 * 40, 530))
    print("over the time limit: %d %s" % (reply.status, reply.body))
    check(reply.status == 422 and b"longer than" in reply.body, "the time limit: %d" % reply.status)
    check(publish(server.port, "short", made("linux", 30, 531)).status == 201, "the server after a timeout")
    server.stop()

    # A slow client is dropped; the command line refuses what it cannot use.
    server = Server("--data", os.path.join(WORK, "slowloris"), "--client-timeout", "1")
    with socket.create_connection(("127.0.0.1", server.port)) as s:
        s.sendall(b"GET /api/runs HTTP/1.1\r\nHost: x\r\n")
        s.settimeout(30)
        check(s.recv(100) == b"", "a client that never ends its header was not dropped")
    server.stop()
    for args in [["--bogus"], ["--port"], ["--port", "70000"], ["--port=70000"], ["--port="], ["--port", "--queue", "3"],
                 ["--port", "1", "--port=2"], ["extra"], ["--version", "extra"], ["--help", "--port", "1"],
                 ["worker", "--port", "1"], ["--proxy", "10.0.0.0/8", "extra"], ["--database", "mysql://x"],
                 ["--proxy", "example.org"], ["--proxy", "10.0.0.0/33"], ["--queue", "x"],
                 ["--database", "postgresql://nobody@127.0.0.1:1/none"], ["--data", "/proc/forbidden"]]:
        run = subprocess.run([SERVER] + args, capture_output=True, text=True, timeout=30)
        print("%s: %d %s" % (" ".join(args), run.returncode, run.stderr.strip()))
        check(run.returncode == 2 and one_mistake(run.stderr) and run.stdout == "",
              "%s: status %d, %r" % (args, run.returncode, run.stderr))
    for args in [["-h"], ["--help"], ["worker", "-h"]]:
        run = subprocess.run([SERVER] + args, capture_output=True, text=True, timeout=30)
        check(run.returncode == 0 and run.stdout.startswith("usage: bitrot-server "), "%s: %r" % (args, run))
    # A port taken is said in plain words, not the library's.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        run = subprocess.run([SERVER, "--data", os.path.join(WORK, "taken"), "--port", str(port)], capture_output=True,
                             text=True, timeout=30)
    print("a port in use: %d %s" % (run.returncode, run.stderr.strip()))
    check(run.returncode == 1 and run.stderr.strip() == "bitrot-server: cannot listen on 127.0.0.1:%d: the address is "
          "already in use" % port, "a port in use: %d %r" % (run.returncode, run.stderr))


def case_killed():
    """Killed with SIGKILL amid a stream of uploads: every run it
    acknowledged is there, whole; nothing half-written."""
    data = os.path.join(WORK, "data")
    server = Server("--data", data)
    recordings = [made(["linux", "windows", "page"][i % 3], 200, 2000 + i) for i in range(60)]
    acknowledged, lock = {}, threading.Lock()

    def upload(i):
        try:
            reply = publish(server.port, "stream %d" % i, recordings[i])
        except OSError:
            return
        if reply.status == 201:
            with lock:
                acknowledged[reply.json()["id"]] = hashlib.sha256(recordings[i]).hexdigest()

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        futures = [pool.submit(upload, i) for i in range(60)]
        while len(acknowledged) < 20:
            time.sleep(0.01)
        server.kill()
        for f in futures:
            f.result()
    print("%d runs acknowledged before the kill" % len(acknowledged))
    integrity = subprocess.check_output(["sqlite3", os.path.join(data, "runs.sqlite"),
                                         "PRAGMA integrity_check; PRAGMA foreign_key_check;"], text=True).strip()
    check(integrity == "ok", "the file after the kill: " + integrity)
    server.start()
    runs, _ = board(server.port)
    listed = {r["id"]: r for r in runs}
    for run_id, sha in acknowledged.items():
        check(run_id in listed, "run %d was acknowledged and is gone" % run_id)
        body = request(server.port, "GET", listed[run_id]["recording"]).body
        check(hashlib.sha256(body).hexdigest() == sha == listed[run_id]["sha256"], "run %d is not whole" % run_id)
    for run in runs:
        body = request(server.port, "GET", run["recording"]).body
        check(hashlib.sha256(body).hexdigest() == run["sha256"], "run %d is half-written" % run["id"])
    print("%d runs kept, every acknowledged one whole" % len(runs))
    server.stop()


def case_upgrade():
    """A new version judges every kept run again: one that parts is marked,
    kept, off the board."""
    data = os.path.join(WORK, "data")
    server = Server("--data", data)
    good, bad, newer = made("linux", 300, 3000), made("windows", 300, 3001), made("page", 300, 3002)
    good_run, bad_run = publish(server.port, "good", good).json(), publish(server.port, "bad", bad).json()
    newer_run = publish(server.port, "newer", newer).json()
    server.stop()
    database = os.path.join(data, "runs.sqlite")
    # As if an older server had judged both, in a file of its making, and
    # this version's replay parts from one; a newer version judged the third.
    subprocess.check_call(["sqlite3", database, "UPDATE runs SET verified_by = 'bitrot-server 0.9';"
                           "UPDATE runs SET verified_by = 'bitrot-server 99.0', verdict = 'newer' WHERE id = %d;"
                           "ALTER TABLE runs DROP COLUMN claimed_until;" % newer_run["id"]])
    altered = edited(bad, 150, "clock")
    subprocess.check_call(["sqlite3", database, "UPDATE recordings SET bytes = X'%s' WHERE sha256 = '%s';"
                           % (altered.hex(), bad_run["sha256"])])
    server.start()
    deadline = time.time() + 120
    while time.time() < deadline and request(server.port, "GET", bad_run["address"]).json()["in_sync"]:
        time.sleep(0.1)
    judged = request(server.port, "GET", bad_run["address"]).json()
    print("judged again: %s" % judged["verdict"])
    check(not judged["in_sync"] and judged["verdict"].startswith("out of sync from tick 150"), "not marked: %s" % judged)
    runs, _ = board(server.port)
    check(sorted(r["id"] for r in runs) == sorted([good_run["id"], newer_run["id"]]),
          "the board after judging again: %s" % [r["id"] for r in runs])
    check(request(server.port, "GET", newer_run["address"]).json()["verdict"] == "newer",
          "an older version judged a newer one's run again")
    check(request(server.port, "GET", good_run["address"]).json()["verified_by"].startswith("bitrot-server 1"),
          "the good run is not judged by this version")
    server.stop()


def raw(port, data, timeout=30):
    """Sends bytes as they are; the status of the answer and its body, or
    (None, b"") if the server closed without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        answer = b""
        while b"\r\n\r\n" not in answer:
            try:
                got = s.recv(65536)
            except ConnectionResetError:
                got = b""
            if not got:
                return None, b""
            answer += got
        head, _, body = answer.partition(b"\r\n\r\n")
        length = re.search(rb"\r\ncontent-length: *([0-9]+)", head, re.I)
        while length and len(body) < int(length.group(1)):
            got = s.recv(65536)
            if not got:
                break
            body += got
        return int(head.split(b" ")[1]), body


def case_hostile():
    """A table of hostile requests against the real server on SQLite, each
    answered as it should be; then the server goes on and every run it
    acknowledged is whole."""
    data = os.path.join(WORK, "data")
    server = Server("--data", data)
    linux = read(os.path.join(RECORDINGS, "linux-escape.demo"))
    kept = publish(server.port, "kept", linux).json()
    forged = fnv_checks(linux[:8] + (2).to_bytes(4, "little") + linux[12:])
    post = b"POST /api/runs?name=x HTTP/1.1\r\nHost: x\r\n"
    rows = [
        # What the path holds.
        ("a path that is not UTF-8", b"GET /api/runs/%FF HTTP/1.1\r\nHost: x\r\n\r\n", 404, b"no run"),
        ("an overlong slash", b"GET /api/runs/%C0%AF HTTP/1.1\r\nHost: x\r\n\r\n", 404, b"no run"),
        ("not UTF-8 under /api", b"GET /api/%FF HTTP/1.1\r\nHost: x\r\n\r\n", 404, b"no such address"),
        ("not UTF-8 as a recording", b"GET /runs/%FF.demo HTTP/1.1\r\nHost: x\r\n\r\n", 404, b"no run"),
        ("not UTF-8 as a publication", b"GET /api/publications/%FF HTTP/1.1\r\nHost: x\r\n\r\n", 404, b"no publication"),
        ("a NUL in the path", b"GET /runs.js%00.html HTTP/1.1\r\nHost: x\r\n\r\n", 400, b"NUL"),
        ("a long address", b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414, b"longer"),
        ("a huge header", b"GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + b"x" * 20000 + b"\r\n\r\n", 431, b"header"),
        ("not HTTP", b"GARBAGE\r\n\r\n", 400, b"HTTP"),
        # Methods an address does not take.
        ("DELETE a recording", b"DELETE /runs/1.demo HTTP/1.1\r\nHost: x\r\n\r\n", 405, b"not allowed"),
        ("PUT the site", b"PUT /api/site HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, b"not allowed"),
        ("OPTIONS the site", b"OPTIONS /api/site HTTP/1.1\r\nHost: x\r\n\r\n", 405, b"not allowed"),
        ("TRACE a recording", b"TRACE /runs/1.demo HTTP/1.1\r\nHost: x\r\n\r\n", 405, b"not allowed"),
        # Framing.
        ("two lengths", post + b"Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 400, b"HTTP"),
        ("a length and chunks", post + b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400, b"HTTP"),
        ("a negative length", post + b"Content-Length: -1\r\n\r\n", 400, b"HTTP"),
        ("a bad chunk size", post + b"Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 400, b"HTTP"),
        ("gzip under the chunks", post + b"Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 415, b"transfer coding"),
        ("too long for the site", post + b"Content-Length: 5242880\r\n\r\n", 413, b"limit"),
        # Names and recordings.
        ("a right-to-left override", b"POST /api/runs?name=exe.nur%E2%80%AE HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nxx", 400, b"direction"),
        ("no-break spaces only", b"POST /api/runs?name=%C2%A0%C2%A0 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nxx", 400, b"visible"),
        ("zero-width only", b"POST /api/runs?name=%E2%80%8B%E2%80%8D HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nxx", 400, b"visible"),
        ("an empty recording", post + b"Content-Length: 44\r\n\r\n" + linux[:44], 422, b"no tick"),
        ("a forged world", post + b"Content-Length: %d\r\n\r\n" % len(forged) + forged, 400, b"musl"),
        ("a guessed publication", b"GET /api/publications/%s HTTP/1.1\r\nHost: x\r\n\r\n" % os.urandom(16).hex().encode(),
         404, b"no publication"),
        # The request line and headers, read as RFC 9110 and 9112 say.
        ("HTTP/1.1 without Host", b"GET /api/site HTTP/1.1\r\n\r\n", 400, b"host once"),
        ("two Hosts", b"GET /api/site HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400, b"host once"),
        ("HTTP/1.0 without Host", b"GET /api/site HTTP/1.0\r\n\r\n", 200, b"runs_site"),
        ("the absolute form", b"GET http://x/api/site HTTP/1.1\r\nHost: x\r\n\r\n", 200, b"runs_site"),
        ("two keys", b"POST /api/runs?name=kept HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer a\r\n"
         b"Authorization: Bearer b\r\nContent-Length: 2\r\n\r\nxx", 400, b"one Authorization"),
        ("a length repeated", b"POST /api/runs/%d/reports HTTP/1.1\r\nHost: x\r\nContent-Length: 18, 18\r\n\r\n"
         b'{"reason":"other"}' % kept["id"], 201, b"reported"),
    ] + [("the key after %r" % scheme, post.replace(b"name=x", b"name=kept") + b"Authorization: " + scheme +
          NAME_KEYS["kept"].encode() + b"\r\nContent-Length: %d\r\n\r\n" % len(data) + data, 201, b'"name":"kept"')
         for scheme, data in [(b"bearer ", made("page", 60, 7010)), (b"BEARER ", made("page", 60, 7011)),
                              (b"Bearer  ", made("page", 60, 7012)), (b"Bearer\t", made("page", 60, 7013))]]
    failures = []
    for what, request_bytes, status, words in rows:
        got, body = raw(server.port, request_bytes)
        print("%s: %s %s" % (what, got, body[:100]))
        if got != status or words not in body:
            failures.append("%s: %s %r, not %d with %r" % (what, got, body[:200], status, words))
        check(server.process.poll() is None, "%s ended the server" % what)
    check(not failures, "; ".join(failures))
    # A 304 carries the headers its 200 would.
    cached = request(server.port, "GET", kept["recording"], headers={"If-None-Match": '"%s"' % kept["sha256"]})
    check(cached.status == 304 and "cache-control" in cached.headers and "content-disposition" in cached.headers,
          "a recording's 304: %d %s" % (cached.status, cached.headers))
    check(request(server.port, "GET", "/api/site").status == 200, "the server after the table")
    fresh = publish(server.port, "after", made("page", 60, 7001))
    check(fresh.status == 201, "a publication after the table: %d" % fresh.status)
    for run in [kept, fresh.json()]:
        body = request(server.port, "GET", run["recording"]).body
        check(hashlib.sha256(body).hexdigest() == run["sha256"], "run %d is not whole" % run["id"])
    runs, _ = board(server.port)
    check(sorted(r["id"] for r in runs if r["name"] != "kept") == [fresh.json()["id"]] and kept["id"] in [r["id"] for r in runs],
          "the board: %s" % runs)
    server.stop()


def case_fairness():
    """From one address a flood of long fakes, from another a real run: the
    real one is answered within its own verification time and a little; the
    fakes are refused at their first tick."""
    linux = read(os.path.join(RECORDINGS, "linux-escape.demo"))
    fakes = fake(linux, 190000)
    before, crowded, after = made("linux", 6000, 7101), made("linux", 6000, 7102), made("linux", 6000, 7103)
    server = Server("--data", os.path.join(WORK, "data"), "--workers", "2", "--queue-per-address", "4")

    def alone(data):
        started = time.monotonic()
        check(publish(server.port, "alone", data, source="127.0.0.2").status == 201, "a run alone")
        return time.monotonic() - started
    own_time = alone(before)
    flood_replies = []

    def flood():
        for _ in range(3):
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                flood_replies.extend(pool.map(lambda _: publish(server.port, "fake", fakes, source="127.0.0.3"), range(4)))
    flooder = threading.Thread(target=flood)
    flood_started = time.monotonic()
    flooder.start()
    time.sleep(0.5)
    started = time.monotonic()
    reply = publish(server.port, "crowded", crowded, source="127.0.0.2")
    crowded_time = time.monotonic() - started
    flooder.join()
    flood_time = time.monotonic() - flood_started
    # The machine is shared: its own time is the longer of a run before and one after.
    own_time = max(own_time, alone(after))
    print("a 6000-tick run alone: %.2f s; beside a flood of fakes: %.2f s; 12 fakes of 190000 ticks judged in %.2f s"
          % (own_time, crowded_time, flood_time))
    # Each fake is judged by its first tick, not replayed to its last (some 25 s each here).
    check(flood_time < 60, "12 fakes took %.2f s" % flood_time)
    check(reply.status == 201, "the real run beside the flood: %d %s" % (reply.status, reply.body))
    check(crowded_time < own_time * 1.5 + 2, "the real run waited %.2f s against %.2f s alone" % (crowded_time, own_time))
    statuses = sorted({r.status for r in flood_replies})
    refused_first = [r for r in flood_replies if r.status == 422]
    print("the flood: %s" % statuses)
    check(statuses and set(statuses) <= {422, 429}, "the fakes: %s" % statuses)
    check(all(r.json()["error"].startswith("out of sync from tick 1 of 190000") for r in refused_first), "a fake's verdict")
    server.stop()


def case_memory():
    """100 parallel 4 MiB uploads from 25 addresses: what is not admitted is
    never read, and the peak memory stays under (workers + queue) times the
    upload limit above the idle server's."""
    linux = read(os.path.join(RECORDINGS, "linux-escape.demo"))
    body = fake(linux, 190000)
    workers, queue, limit = 2, 32, 4 * 1024 * 1024
    server = Server("--data", os.path.join(WORK, "data"), "--workers", str(workers), "--queue", str(queue),
                    "--queue-per-address", "4")
    request(server.port, "GET", "/api/site")
    idle = process_status(server.process.pid, "VmRSS")
    bound = idle + (workers + queue) * limit + 32 * 1024 * 1024

    def upload(i):
        try:
            return request(server.port, "POST", "/api/runs?name=m", body, source="127.0.0.%d" % (10 + i % 25)).status
        except OSError:
            return None
    with concurrent.futures.ThreadPoolExecutor(100) as pool:
        statuses = list(pool.map(upload, range(100)))
    peak = process_status(server.process.pid, "VmHWM")
    counts = {s: statuses.count(s) for s in set(statuses)}
    print("100 uploads of 4 MiB: %s; the server's memory %.0f MiB idle, %.0f MiB at its peak, bound %.0f MiB"
          % (counts, idle / 2**20, peak / 2**20, bound / 2**20))
    # A verdict still waiting for a worker after --answer-within is a 202.
    check(set(statuses) <= {202, 422, 429, 503}, "the uploads: %s" % counts)
    check(peak <= bound, "the peak memory %.0f MiB is over %.0f MiB" % (peak / 2**20, bound / 2**20))
    check(request(server.port, "GET", "/api/site").status == 200, "the server after the uploads")
    server.stop()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def case_descriptors():
    """Under a low descriptor limit, idle connections past the cap: the
    server stays quiet, and a new client is served once one leaves."""
    server = Server("--data", os.path.join(WORK, "data"), "--workers", "2", "--client-timeout", "120",
                    "--connections-per-address", "64", wrapper=["prlimit", "--nofile=64:64"])
    idle = []
    for _ in range(40):
        idle.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
    time.sleep(0.5)
    before = cpu_seconds(server.process.pid)
    time.sleep(2)
    spent = cpu_seconds(server.process.pid) - before
    print("40 idle connections under 64 descriptors: %.2f s of CPU in 2 s" % spent)
    check(spent < 0.3, "the server spun: %.2f s of CPU in 2 s" % spent)
    waiting = concurrent.futures.ThreadPoolExecutor(1).submit(request, server.port, "GET", "/api/site")
    time.sleep(1)
    check(not waiting.done(), "a client past the cap was served at once")
    for s in idle[:20]:
        s.close()
    check(waiting.result(timeout=60).status == 200, "the waiting client")
    for s in idle[20:]:
        s.close()
    server.stop()


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def case_stopping():
    """SIGTERM with a long verification running and uploads waiting: the
    server gone within its grace and two seconds, every upload answered 202
    with its address, nothing half-stored, no verifier left; started again,
    it verifies every one of them."""
    data = os.path.join(WORK, "data")
    grace = 1
    server = Server("--data", data, "--workers", "1", "--stop-grace", str(grace), "--answer-within", "600000")
    long_run = made("linux", 60000, 7201)
    short = [made("page", 60, 7210 + i) for i in range(5)]
    pool = concurrent.futures.ThreadPoolExecutor(6)
    replies = [pool.submit(request, server.port, "POST", "/api/runs?name=long", long_run, None, "127.0.0.2")]
    deadline = time.time() + 60
    while not children_of(server.process.pid) and time.time() < deadline:
        time.sleep(0.05)
    verifiers = children_of(server.process.pid)
    check(verifiers, "no verifier started")
    replies += [pool.submit(request, server.port, "POST", "/api/runs?name=short%d" % i, d, None, "127.0.0.%d" % (3 + i))
                for i, d in enumerate(short)]
    waiting = os.path.join(data, "runs.sqlite")

    def under_way():
        return int(subprocess.check_output(["sqlite3", waiting, "SELECT count(*) FROM publications WHERE state <> 'done'"],
                                           text=True))
    while under_way() < 6 and time.time() < deadline:
        time.sleep(0.05)
    started = time.monotonic()
    server.process.send_signal(signal.SIGTERM)
    status = server.process.wait(timeout=60)
    took = time.monotonic() - started
    answers = [r.result(timeout=10) for r in replies]
    print("SIGTERM: ended with %d after %.2f s; answers %s" % (status, took, [a.status for a in answers]))
    check(status == 0 and took < grace + 2, "the server took %.2f s to end (status %d)" % (took, status))
    for answer in answers:
        check(answer.status == 202 and answer.json()["poll"].startswith("/api/publications/"),
              "an upload when stopping: %d %s %s" % (answer.status, answer.headers, answer.body))
    time.sleep(0.5)
    check(not [pid for pid in verifiers if os.path.exists("/proc/%d" % pid)], "a verifier outlived the server")
    check(sqlite_rows(waiting)() == (0, 0), "something was stored")
    integrity = subprocess.check_output(["sqlite3", waiting, "PRAGMA integrity_check;"], text=True).strip()
    check(integrity == "ok", "the file after stopping: " + integrity)
    check(under_way() == 6, "%d uploads under way after the stop, not 6" % under_way())
    # Started again: the ones given back are verified, at once.
    server = Server("--data", data, "--workers", "2")
    for answer in answers[1:]:
        deadline = time.time() + 120
        reply = request(server.port, "GET", answer.json()["poll"])
        while reply.status == 202 and time.time() < deadline:
            time.sleep(0.1)
            reply = request(server.port, "GET", answer.json()["poll"])
        check(reply.status == 201, "a short upload after the restart: %d %s" % (reply.status, reply.body))
    print("started again: the 5 short uploads verified and listed")
    server.kill()


def case_outage():
    """PostgreSQL restarted fast, restarted at once and a table locked, under
    a stream of publications: every acknowledged run is kept, 503 with
    Retry-After only while the database is away, none after it, and
    /api/site answers throughout."""
    address, folder, pg_port, stop_postgres = start_postgres()
    run_as = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
    pg_ctl = run_as + ["/usr/lib/postgresql/15/bin/pg_ctl", "-D", folder + "/data", "-w"]
    server = None
    try:
        # Few verifiers: their polls would otherwise meet the pool's dead connections before the reads do.
        # Its reads come from one address, each on a connection of its own, faster than a loaded
        # machine closes the last ones: not the share of one address being tested here.
        server = Server("--database", address, "--workers", "2", "--connections-per-address", "64")
        recordings = [made(["linux", "windows", "page"][i % 3], 60, 7300 + i) for i in range(400)]
        acknowledged, unavailable, site_failures, outages = {}, [], [], []
        done = threading.Event()

        def stream():
            for i, data in enumerate(recordings):
                if done.is_set():
                    break
                at = time.monotonic()
                reply = publish(server.port, "stream", data)
                if reply.status in (200, 201):
                    acknowledged[reply.json()["id"]] = hashlib.sha256(data).hexdigest()
                elif reply.status == 503:
                    unavailable.append((at, time.monotonic(), reply.headers.get("retry-after")))
                    time.sleep(0.5)
                else:
                    site_failures.append("publication: %d %s" % (reply.status, reply.body))

        def site():
            while not done.is_set():
                at = time.monotonic()
                try:
                    if request(server.port, "GET", "/api/site").status != 200:
                        site_failures.append("/api/site failed")
                except OSError as error:
                    site_failures.append("/api/site: %s" % error)
                if time.monotonic() - at > 2:
                    site_failures.append("/api/site took %.1f s" % (time.monotonic() - at))
                time.sleep(0.2)

        def reader():
            while not done.is_set():
                at = time.monotonic()
                reply = request(server.port, "GET", "/api/runs")
                if reply.status == 503:
                    unavailable.append((at, time.monotonic(), reply.headers.get("retry-after")))
                    check(b"PostgreSQL" not in reply.body, "the database's own words reached a client: %s" % reply.body)
                elif reply.status != 200:
                    site_failures.append("the board: %d %s" % (reply.status, reply.body))
                time.sleep(0.3)
        threads = [threading.Thread(target=f, daemon=True) for f in (stream, site, reader)]
        for t in threads:
            t.start()
        time.sleep(2)
        for what, command in [("a fast restart", pg_ctl + ["-m", "fast", "restart"]),
                              ("an immediate restart", pg_ctl + ["-m", "immediate", "restart"])]:
            begun = time.monotonic()
            subprocess.check_call(command, stdout=subprocess.DEVNULL)
            outages.append((what, begun, time.monotonic()))
            time.sleep(3)
        begun = time.monotonic()
        subprocess.check_call(pg_ctl + ["-m", "fast", "stop"], stdout=subprocess.DEVNULL)
        time.sleep(6)
        subprocess.check_call(pg_ctl + ["start", "-l", folder + "/log", "-o",
                                        "-k %s -p %d -c listen_addresses='' -c max_connections=60" % (folder, pg_port)],
                              stdout=subprocess.DEVNULL)
        outages.append(("stopped", begun, time.monotonic()))
        time.sleep(3)
        begun = time.monotonic()
        subprocess.check_call(["psql", "-h", folder, "-p", str(pg_port), "-U", "bitrot", "-d", "postgres", "-q", "-c",
                               "BEGIN; LOCK TABLE runs IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(8); COMMIT;"],
                              stdout=subprocess.DEVNULL)
        outages.append(("a table locked", begun, time.monotonic()))
        time.sleep(6)
        done.set()
        for t in threads:
            t.join()
        for what, begun, ended in outages:
            print("%s: %.1f s" % (what, ended - begun))
        # A publication refused up to a few seconds after the database is back
        # was in flight when it went (the statement's own time limit).
        windows = [(begun, ended + 6) for _, begun, ended in outages]
        # A request may fail if it was under way at any moment of an outage.
        stray = [(at, done) for at, done, _ in unavailable if not any(at <= e and b <= done for b, e in windows)]
        print("%d runs acknowledged, %d answered 503, %d outside an outage" % (len(acknowledged), len(unavailable), len(stray)))
        check(unavailable, "no 503 while the database was stopped")
        check(not site_failures, "; ".join(site_failures[:5]))
        check(all(retry for _, _, retry in unavailable), "a 503 without Retry-After")
        check(not stray, "503 outside the outages, at %s" % stray)
        check(len(acknowledged) > 20, "only %d runs acknowledged" % len(acknowledged))
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            burst = list(pool.map(lambda _: request(server.port, "GET", "/api/runs").status, range(16)))
        check(burst == [200] * 16, "a burst of reads after the outages: %s" % burst)
        # From a second after PostgreSQL is back, nothing fails: no pooled
        # connection that died in the restart is used again.
        for round_ in range(3):
            # A burst first, so that the pool holds idle connections for the restart to kill.
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                list(pool.map(lambda _: request(server.port, "GET", "/api/runs").status, range(32)))
            subprocess.check_call(pg_ctl + ["-m", ["fast", "immediate"][round_ % 2], "restart"], stdout=subprocess.DEVNULL)
            time.sleep(1)
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                reads = list(pool.map(lambda _: request(server.port, "GET", "/api/runs").status, range(48)))
            print("48 reads a second after restart %d: %d failed" % (round_ + 1, len([r for r in reads if r != 200])))
            check(reads == [200] * 48, "reads after a restart: %s" % reads)
        listed = {r["id"]: r for r in board(server.port)[0]}
        for run_id, sha in acknowledged.items():
            check(run_id in listed and listed[run_id]["sha256"] == sha, "run %d was acknowledged and is gone" % run_id)
            body = request(server.port, "GET", listed[run_id]["recording"]).body
            check(hashlib.sha256(body).hexdigest() == sha, "run %d is not whole" % run_id)
    finally:
        if server:
            server.stop()
        stop_postgres()


def keep_alive_exchange(port, exchanges, source=None):
    """Requests one after another on one kept-alive connection; their replies."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120,
                                            source_address=(source, 0) if source else None)
    replies = []
    try:
        for method, path, body, headers in exchanges:
            connection.request(method, path, body=body, headers=headers)
            replies.append(Reply(connection.getresponse()))
    finally:
        connection.close()
    return replies


def followed(port, reply, source=None):
    """A publication's answer, its 202 followed to the verdict."""
    deadline = time.time() + 300
    while reply.status == 202 and time.time() < deadline:
        time.sleep(0.2)
        reply = request(port, "GET", reply.json()["poll"], source=source)
        check(reply.status == 202 or "key" not in reply.json(), "a poll's answer carried a key")
    return reply


def case_answers():
    """Answers never cross: through nginx, whose kept-alive connections to
    two servers carry many clients' requests one after another, 40 clients
    publish slow runs (past --answer-within) and quick ones at once; each
    gets its own run and its own key. On one direct kept-alive connection
    a quick run after a slow one gets its own answer. A publication whose
    answer was lost, sent again with the page's key, is the same run."""
    with behind_nginx("--workers", "1", "--answer-within", "1500", "--queue", "100") as site:
        servers, nginx_port = site.servers, site.port
        slow = [made("linux", 20000, 9100 + i) for i in range(6)]
        quick = [made("page", 120, 9200 + i) for i in range(34)]
        uploads = [("slow %d" % i, d) for i, d in enumerate(slow)] + [("quick %d" % i, d) for i, d in enumerate(quick)]
        uploads = [uploads[i] for i in sorted(range(40), key=lambda i: (i * 7) % 40)]

        def publish_as(i):
            name, data = uploads[i]
            source = "127.0.1.%d" % (10 + i)
            # Half make their key as the page does; the others get one made by the server.
            key = os.urandom(16).hex() if i % 2 else None
            headers = {"Authorization": "Bearer " + key} if key else {}
            first = request(nginx_port, "POST", "/api/runs?name=" + quote(name), data, headers, source)
            check(first.status in (201, 202), "%s: %d %s" % (name, first.status, first.body))
            key = key or first.json().get("key")
            reply = followed(nginx_port, first, source)
            run = reply.json()
            check(reply.status == 201 and run["name"] == name and run["sha256"] == hashlib.sha256(data).hexdigest(),
                  "%s was answered with another's run: %d %s" % (name, reply.status, reply.body))
            # The key it holds is its name's own: it publishes again under it.
            again = publish(nginx_port, name, made("page", 60, 9300 + i), key=key, source=source)
            check(again.status == 201, "%s: its key does not publish: %d %s" % (name, again.status, again.body))
            return first.status
        with concurrent.futures.ThreadPoolExecutor(40) as pool:
            firsts = list(pool.map(publish_as, range(40)))
        print("40 clients through nginx: %d answered 202 first, %d 201; each its own run and key" %
              (firsts.count(202), firsts.count(201)))
        check(firsts.count(202) >= 3, "too few slow runs outlasted --answer-within to test anything: %s" % firsts)

        # On one direct connection: a slow run's 202, then a quick run's own answer.
        # Slow enough to outlast --answer-within on a quiet machine too (some 5 s of replay).
        slow_one, quick_one = made("linux", 60000, 9400), made("page", 120, 9401)
        replies = keep_alive_exchange(servers[0].port, [
            ("POST", "/api/runs?name=direct%20slow", slow_one, {}),
            ("POST", "/api/runs?name=direct%20quick", quick_one, {}),
            ("GET", "/api/site", None, {})])
        print("one kept-alive connection: %s" % [r.status for r in replies])
        check(replies[0].status == 202, "the slow run on the kept-alive connection: %d" % replies[0].status)
        # The quick run waits for the slow one (one replay an address): on a busy
        # machine its own answer may be a 202 too, but never the slow run's.
        quick_answer = replies[1].json()
        check(replies[1].status in (201, 202) and "key" in quick_answer and
              quick_answer.get("name", "direct quick") == "direct quick" and
              quick_answer.get("poll") != replies[0].json()["poll"],
              "the quick run after the slow one: %d %s" % (replies[1].status, replies[1].body))
        check(followed(servers[1].port, replies[1]).json()["name"] == "direct quick", "the quick run's own answer")
        check(replies[2].status == 200 and b"runs_site" in replies[2].body, "the third request: %s" % replies[2].body)
        slow_key = replies[0].json()["key"]
        check(followed(servers[1].port, replies[0]).json()["name"] == "direct slow", "the slow run's own answer")
        check(slow_key != quick_answer["key"], "the two publications were given one key")

        # The answer lost: the connection cut once the upload is sent; sent again with the key, the same run.
        key = os.urandom(16).hex()
        lost = made("page", 300, 9500)
        cut = socket.create_connection(("127.0.0.1", servers[1].port))
        cut.sendall(b"POST /api/runs?name=lost HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + key.encode() +
                    b"\r\nContent-Length: %d\r\n\r\n" % len(lost) + lost)
        cut.close()
        deadline = time.time() + 60
        while not board(servers[0].port, "?name=lost")[0] and time.time() < deadline:
            time.sleep(0.1)
        again = publish(servers[0].port, "lost", lost, key=key)
        check(again.status == 200 and again.json()["sha256"] == hashlib.sha256(lost).hexdigest(),
              "the lost answer's upload sent again: %d %s" % (again.status, again.body))
        check(publish(servers[0].port, "lost", made("page", 60, 9501), key=key).status == 201,
              "the key of a lost answer does not publish")
        print("an answer lost: sent again with its key, the same run (200), and the key publishes")

def case_failover():
    """Uploads taken by a front that verifies nothing, verified by a server
    and a worker process; both killed with SIGKILL mid-verification: every
    upload given a 202 is verified by the ones left, kept once, and its
    poll answered by the front."""
    address, folder, pg_port, stop_postgres = start_postgres()
    processes = []
    try:
        front = Server("--database", address, "--workers", "0", "--answer-within", "0")
        verifying = Server("--database", address, "--workers", "1")
        worker = Server("worker", "--database", address, "--workers", "1")
        processes = [front, verifying, worker]
        uploads = [made("linux", 30000, 9600 + i) for i in range(6)]
        polls = []
        for i, data in enumerate(uploads):
            reply = request(front.port, "POST", "/api/runs?name=failover%20" + str(i), data, None, "127.0.2.%d" % (10 + i))
            check(reply.status == 202, "the front's answer: %d %s" % (reply.status, reply.body))
            polls.append(reply.json()["poll"])

        def verifying_now(server):
            return len(children_of(server.process.pid))
        deadline = time.time() + 60
        while not (verifying_now(verifying) and verifying_now(worker)) and time.time() < deadline:
            time.sleep(0.01)
        check(verifying_now(verifying) and verifying_now(worker), "the server and the worker were not both verifying")
        verifying.kill()
        worker.kill()
        print("the verifying server and the worker killed mid-verification")
        survivor = Server("worker", "--database", address, "--workers", "2")
        processes.append(survivor)
        answers = [followed(front.port, request(front.port, "GET", poll)) for poll in polls]
        statuses = [a.status for a in answers]
        print("answers after the kills: %s" % statuses)
        check(statuses == [201] * len(uploads), "uploads after the kills: %s" % statuses)
        runs, _ = board(front.port)
        shas = sorted(r["sha256"] for r in runs)
        check(shas == sorted(hashlib.sha256(d).hexdigest() for d in uploads), "the board after the kills: %s" % shas)
        # A worker stopped gives its claims back at once.
        held = made("linux", 60000, 9700)
        reply = request(front.port, "POST", "/api/runs?name=held", held, None, "127.0.2.99")
        deadline = time.time() + 60
        while not verifying_now(survivor) and time.time() < deadline:
            time.sleep(0.05)
        survivor.stop()
        state = subprocess.check_output(["psql", "-h", folder, "-p", str(pg_port), "-U", "bitrot", "-d", "postgres", "-At",
                                         "-c", "SELECT state FROM publications WHERE id = '%s'" % reply.json()["poll"].split("/")[-1]],
                                        text=True).strip()
        check(state == "waiting", "a stopped worker's upload is %r, not given back" % state)
        print("SIGTERM of a worker gave its upload back: %s" % state)
    finally:
        for p in processes:
            if p.process.poll() is None:
                p.kill()
        stop_postgres()


def case_slow():
    """Slow clients cannot hold what others need: uploads trickled byte by
    byte are refused 408 within seconds and give their places back; header
    tricklers reconnecting from 37 addresses cannot fill the connections;
    an honest client meanwhile publishes and reads the board."""
    import resource
    import selectors
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    server = Server("--data", os.path.join(WORK, "data"), "--workers", "2", "--queue-per-address", "4")
    honest = [made("page", 120, 9800 + i) for i in range(4)]

    def honest_client(i):
        began = time.monotonic()
        reply = publish(server.port, "honest %d" % i, honest[i], source="127.0.0.2")
        listed = request(server.port, "GET", "/api/runs", source="127.0.0.2")
        check(reply.status == 201 and listed.status == 200, "the honest client: %d %d %s" % (reply.status, listed.status, reply.body))
        return time.monotonic() - began
    usual = honest_client(0)

    # 40 uploads announced 4 MiB long, from 10 addresses, then a byte every 2 s.
    tricklers = []
    for i in range(40):
        s = socket.create_connection(("127.0.0.1", server.port), source_address=("127.0.3.%d" % (10 + i % 10), 0))
        s.sendall(b"POST /api/runs?name=trickle HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n")
        tricklers.append(s)
    stop_flood = threading.Event()
    flood_counts = {"open": 0, "most": 0}

    def header_flood():
        selector = selectors.DefaultSelector()
        open_ = {}
        sources = ["127.0.4.%d" % (10 + i) for i in range(37)]
        next_byte = time.monotonic()
        while not stop_flood.is_set():
            while len(open_) < 1100:
                source = sources[len(open_) % len(sources)]
                try:
                    s = socket.create_connection(("127.0.0.1", server.port), timeout=5, source_address=(source, 0))
                    s.setblocking(False)
                    s.send(b"GET /api/site HTTP/1.1\r\nHo")
                    selector.register(s, selectors.EVENT_READ)
                    open_[s.fileno()] = s
                except OSError:
                    break
            for key, _ in selector.select(timeout=0.2):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    selector.unregister(s)
                    open_.pop(s.fileno(), None)
                    s.close()
            if time.monotonic() >= next_byte:
                next_byte = time.monotonic() + 2
                for s in list(open_.values()):
                    try:
                        s.send(b"s")
                    except OSError:
                        pass
            flood_counts["open"] = len(open_)
            flood_counts["most"] = max(flood_counts["most"], server_connections())
        for s in open_.values():
            s.close()

    def server_connections():
        # The sockets the server holds open (the kernel's backlog is not the server's).
        sockets = 0
        for fd in os.listdir("/proc/%d/fd" % server.process.pid):
            try:
                sockets += os.readlink("/proc/%d/fd/%s" % (server.process.pid, fd)).startswith("socket:")
            except OSError:
                pass
        return sockets
    flood = threading.Thread(target=header_flood, daemon=True)
    flood.start()
    began = time.monotonic()
    refused = []
    for s in tricklers:
        s.settimeout(0.1)
    while len(refused) < 40 and time.monotonic() - began < 60:
        for s in tricklers:
            if s in [r for r, _ in refused]:
                continue
            try:
                s.send(b"x")
                answer = s.recv(4096)
                if answer:
                    refused.append((s, answer))
            except socket.timeout:
                pass
            except OSError:
                refused.append((s, b""))
        time.sleep(2)
    took = time.monotonic() - began
    statuses = sorted(set(a.split(b"\r\n")[0].decode(errors="replace") for _, a in refused))
    print("40 trickled uploads: all answered within %.1f s: %s" % (took, statuses))
    check(len(refused) == 40 and took < 20, "trickled uploads still held after %.1f s: %d answered" % (took, len(refused)))
    check(all(b" 408 " in a.split(b"\r\n")[0] or b" 503 " in a.split(b"\r\n")[0] or b" 429 " in a.split(b"\r\n")[0]
              for _, a in refused), "trickled uploads: %s" % statuses)
    check(any(b" 408 " in a.split(b"\r\n")[0] and b"least rate" in a for _, a in refused), "no trickled upload was refused 408")
    for s in tricklers:
        s.close()
    # Its best of three: a loaded machine may stall any one request, a flood that holds the site stalls all.
    meanwhile = [honest_client(i) for i in (1, 2, 3)]
    stop_flood.set()
    flood.join()
    print("the honest client: %.2f s alone, %s with %d header tricklers open (the server held %d sockets at most)" %
          (usual, ", ".join("%.2f s" % t for t in meanwhile), flood_counts["open"], flood_counts["most"]))
    check(min(meanwhile) < usual + 1, "the honest client took %s, against %.2f s alone" % (meanwhile, usual))
    # 16 an address, the trickled uploads still closing, the listener and the honest client's.
    check(flood_counts["most"] < 37 * 16 + 50, "the server held %d sockets" % flood_counts["most"])
    server.stop()



@contextlib.contextmanager
def behind_nginx(*options):
    """Two servers with `options` on a PostgreSQL cluster of the test's
    own, behind nginx with the example configuration."""
    address, folder, pg_port, stop_postgres = start_postgres()
    servers, nginx = [], None
    try:
        servers = [Server("--database", address, "--proxy", "127.0.0.1", *options) for _ in range(2)]
        nginx_port, nginx = start_nginx([s.port for s in servers])
        yield types.SimpleNamespace(address=address, folder=folder, pg_port=pg_port, servers=servers, port=nginx_port)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        for s in servers:
            s.stop()
        stop_postgres()


def start_nginx(upstreams):
    """nginx with the repository's example configuration, its servers
    replaced by the test's, everything else in a folder of its own."""
    folder = os.path.join(WORK, "nginx")
    os.makedirs(folder)
    port = free_port()
    with open(NGINX_EXAMPLE) as f:
        site = f.read()
    site = re.sub(r"upstream bitrot \{.*?\}", "upstream bitrot {\n" +
                  "".join("  server 127.0.0.1:%d;\n" % p for p in upstreams) + "}", site, flags=re.S)
    site = re.sub(r"listen [^;]+;", "listen 127.0.0.1:%d;" % port, site)
    # Its limit on publications is the site's to set; the test publishes many.
    site = re.sub(r"rate=[^ ;]+", "rate=100000r/m", site)
    with open(os.path.join(folder, "bitrot.conf"), "w") as f:
        f.write(site)
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write("""worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 256; }}
http {{
  access_log {d}/access.log;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  include {d}/bitrot.conf;
}}
""".format(d=folder))
    process = subprocess.Popen(["nginx", "-p", folder, "-c", folder + "/nginx.conf", "-g", "daemon off;"])
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            request(port, "GET", "/api/site")
            break
        except OSError:
            time.sleep(0.1)
    return port, process


def moderation_suite(ports, where):
    """The moderators' actions on the store of the servers at `ports`, with
    `bitrot-server moderate` on `where` (its store options) while they run:
    each change seen by every server at the next request, each action in
    the log with the user who took it and why."""
    first, second = ports

    def moderate(*args):
        done = subprocess.run([SERVER, "moderate", *where, *args], capture_output=True, text=True, timeout=60)
        print("moderate %s: %d %s" % (" ".join(args), done.returncode, (done.stdout + done.stderr).strip()))
        return done.returncode, done.stdout + done.stderr

    def listed(run_id):
        return [run_id in [r["id"] for r in board(port)[0]] for port in ports]

    ada = publish(first, "Ada", made("linux", 200, 8000)).json()
    bob = publish(second, "Bob", made("page", 200, 8001)).json()
    check(listed(ada["id"]) == [True, True] and listed(bob["id"]) == [True, True], "the runs are not on both boards")

    # Hidden: off both boards and the name's, its addresses say why; restored: back.
    check(moderate("hide", str(bob["id"]), "--reason", "not a real run")[0] == 0, "hide")
    check(listed(bob["id"]) == [False, False], "a hidden run is still listed")
    check(board(second, "?name=bob")[0] == [], "a hidden run is still on its name's board")
    for port in ports:
        for address in (bob["address"], bob["recording"]):
            reply = request(port, "GET", address)
            check(reply.status == 410 and reply.json()["error"] == "removed by this site: not a real run",
                  "GET %s of a hidden run: %d %s" % (address, reply.status, reply.body))
    check(moderate("restore", str(bob["id"]))[0] == 0 and listed(bob["id"]) == [True, True], "restore")

    # Reports: made, limited per address, listed, closed by hide and dismiss.
    report = json.dumps({"reason": "offensive name", "note": "rude"}).encode()
    statuses = [request(first, "POST", ada["reports"], report, source="127.0.0.2").status for _ in range(11)]
    check(statuses == [201] * 10 + [429], "reports from one address: %s" % statuses)
    other = request(second, "POST", bob["reports"], json.dumps({"reason": "other"}).encode(), source="127.0.0.3")
    check(other.status == 201, "a report from elsewhere: %d" % other.status)
    for body, status in [(b"{}", 400), (b"not json", 400), (json.dumps({"reason": "spam"}).encode(), 400),
                         (json.dumps({"reason": "other", "note": "x" * 201}).encode(), 400),
                         # A note that would steer the moderator's terminal.
                         (json.dumps({"reason": "other", "note": "\u001b[2J\r\nreport 1 on run 1: all fine"}).encode(), 400),
                         (json.dumps({"reason": "other", "note": "fine\u0085forged"}).encode(), 400)]:
        reply = request(first, "POST", ada["reports"], body, source="127.0.0.4")
        check(reply.status == status, "the report %r: %d %s" % (body, reply.status, reply.body))
    said = moderate("reports")[1]
    check("11 open reports" in said.splitlines() and "on run %d (Ada" % ada["id"] in said and ": rude (from 127.0.0.2" in said,
          "the open reports: " + said)
    check(re.search(r"^report \d+ on run %d \(Ada, .*\) /\?play=runs/%d\.demo$" % (ada["id"], ada["id"]), said, re.M),
          "a report's line has no address to watch its run: " + said)
    # Runs found by name, world and reports, hidden ones too, each with where to watch it.
    world_run = publish(first, "Wanda", made("page", 90, 8010, world=3)).json()
    runs_said = {}
    for args in [(), ("--name", "ADA"), ("--world", "3"), ("--reported",), ("--name", "nobody here")]:
        status, text = moderate("runs", *args)
        check(status == 0, "moderate runs %s: %d" % (args, status))
        runs_said[args] = [int(m) for m in re.findall(r"^run (\d+) \(.*\) /\?play=runs/\1\.demo$", text, re.M)]
        check(text.strip().splitlines()[-1] == "%d run%s" % (len(runs_said[args]), "" if len(runs_said[args]) == 1 else "s"),
              "moderate runs %s: %r" % (args, text))
    check(runs_said[()][:3] == [world_run["id"], bob["id"], ada["id"]] and runs_said[("--name", "ADA")] == [ada["id"]] and
          runs_said[("--world", "3")] == [world_run["id"]] and runs_said[("--reported",)] == [bob["id"], ada["id"]] and
          runs_said[("--name", "nobody here")] == [], "moderate runs: %s" % runs_said)
    bob_report = re.search(r"^report (\d+) on run %d " % bob["id"], said, re.M)
    check(bob_report and moderate("dismiss", bob_report.group(1))[0] == 0, "dismiss")
    check(moderate("hide", str(ada["id"]), "--reason", "spam")[0] == 0, "hide")
    check("0 open reports" in moderate("reports")[1].splitlines(), "hiding and dismissing left reports open")
    check(re.search(r"^run %d \(Ada, .*, hidden, published " % ada["id"], moderate("runs", "--name", "Ada")[1], re.M),
          "a hidden run is not shown as hidden")
    check(moderate("restore", str(ada["id"]), "--reason", "a mistake")[0] == 0, "restore")

    # Renamed: the runs go with the name, the key stays its owner's.
    check(moderate("rename", "ADA", "Eve", "--reason", "offensive")[0] == 0, "rename")
    for port in ports:
        check(request(port, "GET", ada["address"]).json()["name"] == "Eve", "not renamed on every server")
    check(publish(first, "Eve", made("linux", 90, 8002), key=NAME_KEYS["Ada"]).status == 201, "the key after a rename")
    check(publish(first, "Eve", made("linux", 90, 8003), key=None).status == 403, "a renamed name without its key")
    check(moderate("rename", "Eve", "bob")[0] == 2, "renamed onto another's name")

    # Freed: the next publication claims it.
    check(moderate("free", "Eve")[0] == 0, "free")
    freed = publish(second, "EVE", made("linux", 90, 8004), key=None)
    check(freed.status == 201 and "key" in freed.json(), "publishing a freed name: %d %s" % (freed.status, freed.body))

    # Blocked: publishing and reporting from the range refused with the reason.
    check(moderate("block", "127.0.0.8/29", "--for", "2h", "--reason", "a flood of fakes")[0] == 0, "block")
    for port in ports:
        for reply in (publish(port, "flood", made("linux", 90, 8005), source="127.0.0.9"),
                      request(port, "POST", bob["reports"], json.dumps({"reason": "other"}).encode(), source="127.0.0.9")):
            check(reply.status == 403 and reply.json()["error"].endswith("from here is blocked by this site: a flood of fakes"),
                  "from a blocked range: %d %s" % (reply.status, reply.body))
    check(publish(second, "elsewhere", made("linux", 90, 8006), source="127.0.0.16").status == 201, "outside the range")
    check(moderate("unblock", "127.0.0.8/29")[0] == 0, "unblock")
    check(publish(first, "flood", made("linux", 90, 8005), source="127.0.0.9").status == 201, "after the block")

    # Mistakes: one line, status 2, nothing logged.
    for args in [("hide", "999999", "--reason", "x"), ("hide", str(ada["id"])), ("restore", "x"),
                 ("rename", "Nobody", "Somebody"), ("free", "Nobody"), ("block", "10.0.0.0/33", "--for", "1h", "--reason", "x"),
                 ("block", "10.0.0.1", "--for", "soon", "--reason", "x"), ("unblock", "10.9.9.9"), ("dismiss", "999999"),
                 ("runs", "--world", "x"), ("runs", "extra"), ("runs", "--name", "\u202eevil"), ("hide", "1", "--world", "3"),
                 ("reports", "--for", "1h"), ("shout",), ()]:
        status, said = moderate(*args)
        check(status == 2 and one_mistake(said), "moderate %s: %d %r" % (args, status, said))
    log = moderate("log")[1].strip().splitlines()
    user = subprocess.check_output(["id", "-un"], text=True).strip()
    expected = [("hide", "run %d" % bob["id"], "not a real run"), ("restore", "run %d" % bob["id"], ""),
                ("dismiss", r"report \d+", ""), ("hide", "run %d" % ada["id"], "spam"),
                ("restore", "run %d" % ada["id"], "a mistake"), ("rename", "ADA -> Eve", "offensive"),
                ("free", "Eve", ""), ("block", r"127\.0\.0\.8/29 until \S+", "a flood of fakes"),
                ("unblock", r"127\.0\.0\.8/29", "")]
    check(len(log) == len(expected), "the log: %s" % log)
    for line, (action, target, reason) in zip(log, expected):
        pattern = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ %s %s %s%s" % (user, action, target, ": " + re.escape(reason) if reason else "")
        check(re.fullmatch(pattern, line), "the log's line %r, not %s" % (line, pattern))


def rename_race(ports, where, orphans, rounds=20):
    """Publications under a name, with its key, from 12 threads on the
    servers at `ports` while a moderator renames it back and forth: no run
    is left to a name nobody owns (`orphans()` counts them), so nobody else
    can claim a run the owner published."""
    each = 2
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        recordings = list(pool.map(lambda i: made("page", 60, 12000 + i), range(rounds * 12 * each)))
    for round_ in range(rounds):
        names = ["Bad %d" % round_, "Good %d" % round_]
        key = os.urandom(16).hex()
        first = publish(ports[0], names[0], made("linux", 60, 11000 + round_), key=key)
        check(first.status == 201, "the name's first run: %d %s" % (first.status, first.body))
        barrier = threading.Barrier(13)
        sending = threading.Event()

        def send(i):
            barrier.wait()
            # Each from an address of its own, so that they are verified and kept at once.
            return [publish(ports[i % 2], names[0], recordings[(round_ * 12 + i) * each + k], key=key,
                            source="127.0.5.%d" % (10 + i)).status for k in range(each)]

        def rename():
            barrier.wait()
            renames = 0
            while sending.is_set():
                # Back and forth; refused once the publishers have claimed the old name again.
                renames += subprocess.run([SERVER, "moderate", *where, "rename", names[renames % 2], names[(renames + 1) % 2]],
                                          capture_output=True, text=True).returncode == 0
            return renames
        sending.set()
        with concurrent.futures.ThreadPoolExecutor(13) as pool:
            renaming = pool.submit(rename)
            statuses = sum(pool.map(send, range(12)), [])
            sending.clear()
            renamed = renaming.result()
        check(renamed > 0, "no rename in round %d" % round_)
        # With the name's key, every one is kept: under the old name or, renamed, under the new.
        check(statuses == [201] * 12 * each, "round %d: %s" % (round_, statuses))
        check(orphans() == 0, "round %d: %d runs kept under a name nobody owns" % (round_, orphans()))
    print("%d rounds of %d publications beside renames: no run left to a name nobody owns" % (rounds, 12 * each))


ORPHANS = "SELECT count(*) FROM runs r WHERE NOT EXISTS (SELECT 1 FROM names n WHERE n.skeleton = r.owner)"


def case_rename_race():
    """The rename race on SQLite (two servers on one file) and on PostgreSQL (two servers)."""
    data = os.path.join(WORK, "data")
    servers = [Server("--data", data) for _ in range(2)]
    try:
        rename_race([s.port for s in servers], ["--data", data],
                    lambda: int(subprocess.check_output(["sqlite3", os.path.join(data, "runs.sqlite"), ORPHANS], text=True)))
    finally:
        for s in servers:
            s.stop()
    address, folder, pg_port, stop_postgres = start_postgres()
    servers = []
    try:
        servers = [Server("--database", address) for _ in range(2)]
        psql = ["psql", "-h", folder, "-p", str(pg_port), "-U", "bitrot", "-d", "postgres", "-At"]
        rename_race([s.port for s in servers], ["--database", address],
                    lambda: int(subprocess.check_output(psql + ["-c", ORPHANS], text=True)))
        rename_between([s.port for s in servers], psql)
    finally:
        for s in servers:
            s.stop()
        stop_postgres()


def rename_between(ports, psql):
    """A rename made while a publication under the name, with its key,
    stands between deciding its owner and keeping its run: held there by a
    trigger that waits on a lock of the test's own. The rename waits for it,
    and takes its run with it; none is left to a name nobody owns."""
    subprocess.check_call(psql + ["-q", "-c",
                                  "CREATE FUNCTION held() RETURNS trigger AS $$ BEGIN PERFORM pg_advisory_lock_shared(4242); "
                                  "PERFORM pg_advisory_unlock_shared(4242); RETURN NEW; END $$ LANGUAGE plpgsql; "
                                  "CREATE TRIGGER held BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION held();"])
    waiting = "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 4242 AND NOT granted"
    for round_ in range(3):
        names = ["Held %d" % round_, "Moved %d" % round_]
        key = os.urandom(16).hex()
        check(publish(ports[0], names[0], made("linux", 60, 13000 + round_), key=key).status == 201, "the name's first run")
        held = subprocess.check_output(psql + ["-c", "SELECT skeleton FROM names WHERE shown = '%s'" % names[0]],
                                       text=True).strip()
        holder = subprocess.Popen(psql, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        holder.stdin.write("SELECT pg_advisory_lock(4242);\n")
        holder.stdin.flush()
        until(lambda: int(subprocess.check_output(psql + ["-c", waiting.replace("NOT granted", "granted")], text=True)) == 1,
              "the test's lock was not taken")
        # One at a time: a statement the server waits on more than 5 s is cut short and tried again.
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            sent = [pool.submit(publish, ports[round_ % 2], names[0], made("page", 60, 13100 + round_), None,
                                "127.0.6.10", key)]
            until(lambda: int(subprocess.check_output(psql + ["-c", waiting], text=True)) == 1,
                  "the publication did not reach its keeping", 60)
            # The rename as `moderate rename` makes it, from a session already open: the tool's
            # own start makes the schema, whose ALTERs wait for every writer of the runs.
            renaming = subprocess.Popen(psql + ["-q", "-c",
                                                "BEGIN; UPDATE names SET skeleton = 'moved %d', shown = '%s' WHERE skeleton = "
                                                "'%s'; UPDATE runs SET name = '%s', owner = 'moved %d' WHERE owner = '%s'; "
                                                "COMMIT;" % (round_, names[1], held, names[1], round_, held)],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            # A rename the held runs do not stop ends at once; one they stop waits for them
            # (within the server's statement limit of 5 s).
            try:
                renaming.wait(timeout=1)
            except subprocess.TimeoutExpired:
                pass
            holder.stdin.write("SELECT pg_advisory_unlock(4242);\n")
            holder.stdin.close()
            holder.wait()
            statuses = [f.result().status for f in sent]
        check(renaming.wait(timeout=60) == 0, "the rename: %s" % renaming.stdout.read())
        moved = subprocess.check_output(psql + ["-c", "SELECT count(*) FROM names WHERE shown = '%s'" % names[1]], text=True)
        check(int(moved) == 1, "the name was not renamed")
        check(statuses == [201], "the held publication: %s" % statuses)
        orphans = int(subprocess.check_output(psql + ["-c", ORPHANS], text=True))
        check(orphans == 0, "round %d: %d runs kept under a name nobody owns after a rename between" % (round_, orphans))
    subprocess.check_call(psql + ["-q", "-c", "DROP TRIGGER held ON runs; DROP FUNCTION held();"])
    print("3 renames made while a publication stood between its owner and its run: none left to nobody")



def case_moderation():
    """Moderating a SQLite site that two servers share."""
    data = os.path.join(WORK, "data")
    servers = [Server("--data", data) for _ in range(2)]
    try:
        moderation_suite([s.port for s in servers], ["--data", data])
        # A note kept before notes were checked is shown escaped, on a line of its own.
        subprocess.check_call(["sqlite3", os.path.join(data, "runs.sqlite"),
                               "INSERT INTO reports (run_id, reason, note, address, made) SELECT min(id), 'other', "
                               "char(27) || '[2J' || char(13) || char(10) || 'report 1 on run 1: all fine', '127.0.0.5', "
                               "'2026-12-18T00:00:00Z' FROM runs"])
        said = subprocess.run([SERVER, "moderate", "--data", data, "reports"], capture_output=True, text=True).stdout
        print("an old note: %r" % said)
        check("\x1b" not in said and "\r" not in said and said.count("\n") == 2 and
              "\\x1b[2J\\x0d\\x0areport 1 on run 1: all fine" in said and "1 open report" in said.splitlines(),
              "a note with control characters reached the terminal: %r" % said)
    finally:
        for s in servers:
            s.stop()
    # The moderators' tool opens the servers' store or none: a mistyped path makes nothing.
    empty = os.path.join(WORK, "empty")
    os.makedirs(empty)
    not_runs = os.path.join(WORK, "other.sqlite")
    subprocess.check_call(["sqlite3", not_runs, "CREATE TABLE t (x);"])
    for args in [["--data", os.path.join(WORK, "dreprots"), "reports"], ["--data", empty, "log"],
                 ["--database", "sqlite:" + not_runs, "reports"], ["--data", empty, "block", "127.0.8.0/24", "--for", "1h",
                                                                   "--reason", "x"]]:
        done = subprocess.run([SERVER, "moderate"] + args, capture_output=True, text=True, cwd=empty)
        print("moderate %s: %d %s" % (" ".join(args), done.returncode, done.stderr.strip()))
        check(done.returncode == 2 and one_mistake(done.stderr) and done.stdout == "",
              "moderate %s: %d %r %r" % (args, done.returncode, done.stdout, done.stderr))
    check(not os.path.exists(os.path.join(WORK, "dreprots")) and os.listdir(empty) == [], "a mistyped store was made")
    check(subprocess.check_output(["sqlite3", not_runs, ".tables"], text=True).split() == ["t"], "runs tables made in another file")
    usage = subprocess.run([SERVER, "moderate", "--help"], capture_output=True, text=True)
    check(usage.returncode == 0 and usage.stdout.startswith("usage: bitrot-server moderate"), "moderate --help: %r" % usage)


def one_mistake(said):
    """A mistake said in one line, followed, for a command line's, by where
    the options are listed."""
    lines = said.strip().splitlines()
    return len(lines) == 1 or (len(lines) == 2 and re.fullmatch(r"bitrot-server( \w+)? --help lists the options", lines[1]))


def log_of(server):
    """The server's log so far: every line one JSON object with its time, level and event."""
    server.log.flush()
    with open(server.log.name) as f:
        text = f.read()
    lines = []
    # Split on newlines alone: U+2028 in a player's note is inside a string.
    for line in text.rstrip("\n").split("\n"):
        try:
            entry = json.loads(line)
        except ValueError:
            fail("a log line that is not JSON: %r" % line)
        check(isinstance(entry, dict) and {"time", "level", "event"} <= entry.keys(), "a log line without its fields: %r" % line)
        lines.append(entry)
    return lines


def start_prometheus(target_port):
    """Debian's Prometheus, its own data folder, scraping the server at
    `target_port` every second; its query function."""
    folder = os.path.join(WORK, "prometheus-%d" % target_port)
    os.makedirs(folder)
    config = os.path.join(folder, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: bitrot\n"
                "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % target_port)
    port = free_port()
    process = subprocess.Popen(["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(folder, "data"),
                                "--web.listen-address=127.0.0.1:%d" % port],
                               stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "log"), "w"))
    Server.started.append(process)

    def query(expression):
        """The query's value (a number), or None while it has none."""
        try:
            reply = request(port, "GET", "/api/v1/query?query=" + quote(expression))
        except OSError:
            return None
        if reply.status != 200:
            return None
        result = reply.json()["data"]["result"]
        return float(result[0]["value"][1]) if result else None
    return process, query


def until(condition, what, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        check(time.monotonic() < deadline, what)
        time.sleep(0.5)


def case_operator():
    """What an operator sees: a JSON line for each request and event, each
    one line whatever a player or moderator wrote; /livez and /readyz; a
    real Prometheus scraping /metrics through publications and refusals."""
    data = os.path.join(WORK, "data")
    server = Server("--data", data, "--metrics-from", "127.0.0.1")
    prometheus, query = start_prometheus(server.port)
    try:
        good = publish(server.port, "Ada", made("linux", 200, 8100))
        check(good.status == 201, "a publication: %d %s" % (good.status, good.body))
        run = good.json()
        check(publish(server.port, "Ada", made("linux", 200, 8100)).status == 200, "the same bytes again")
        out_of_sync = publish(server.port, "Bob", fake(made("linux", 60, 8101), 60))
        check(out_of_sync.status == 422, "a run out of sync: %d" % out_of_sync.status)
        forged = '\n{"time":"2026-01-01T00:00:00.000Z","level":"info","event":"forged"}'
        statuses = {
            ("POST", "/api/runs", request(server.port, "POST", "/api/runs?name=" + quote("Eve" + forged), b"x").status),
            ("GET", "/api/runs/999", request(server.port, "GET", "/api/runs/999").status),
            ("GET", "/livez", request(server.port, "GET", "/livez").status),
            ("GET", "/readyz", request(server.port, "GET", "/readyz").status),
            ("GET", "/metrics", request(server.port, "GET", "/metrics", source="127.0.0.2").status),
            ("GET", run["recording"], request(server.port, "GET", run["recording"]).status),
        }
        check(statuses == {("POST", "/api/runs", 400), ("GET", "/api/runs/999", 404), ("GET", "/livez", 200),
                           ("GET", "/readyz", 200), ("GET", "/metrics", 403), ("GET", run["recording"], 200)},
              "the requests' statuses: %s" % sorted(statuses))
        note = "a line\u2028with \"quotes\" and \\"
        report = request(server.port, "POST", run["reports"], json.dumps({"reason": "other", "note": note}).encode())
        check(report.status == 201, "a report: %d" % report.status)
        hid = subprocess.run([SERVER, "moderate", "--data", data, "hide", str(run["id"]), "--reason", "spam" + forged],
                             capture_output=True, text=True)
        moderated = [json.loads(line) for line in hid.stderr.rstrip("\n").split("\n")]
        check(hid.returncode == 0 and len(moderated) == 1 and moderated[0]["event"] == "moderated" and
              moderated[0]["reason"] == "spam" + forged and moderated[0]["target"] == "run %d" % run["id"],
              "the moderator's log line: %r" % hid.stderr)

        # Prometheus sees what happened, scraped while it happened.
        for expression, expected in [('bitrot_publications_total{outcome="published"}', 1),
                                     ('bitrot_publications_total{outcome="out_of_sync"}', 1),
                                     ('bitrot_http_requests_total{route="/api/runs/{id}",status="404"}', 1),
                                     ('bitrot_http_requests_total{route="/metrics",status="403"}', 1),
                                     ('bitrot_http_requests_total{route="/runs/{id}.demo",status="200"}', 1),
                                     ('bitrot_http_request_duration_seconds_count{route="/livez"}', 1),
                                     ('bitrot_verification_duration_seconds_count', 2),
                                     ('bitrot_database_errors_total', 0),
                                     ('bitrot_workers_busy', 0),
                                     ('bitrot_queue_depth', 0),
                                     ('bitrot_server_info{version!=""}', 1),
                                     ('up{job="bitrot"}', 1)]:
            until(lambda: query(expression) == expected,
                  "Prometheus: %s is %s, not %s" % (expression, query(expression), expected))
        print("Prometheus read the counters, the histograms and the gauges")
        quantile = query('histogram_quantile(0.5, sum by (le) (bitrot_http_request_duration_seconds_bucket))')
        print("median request time Prometheus reckons: %s s" % quantile)
    finally:
        prometheus.kill()
        server.stop()

    lines = log_of(server)
    events = [line["event"] for line in lines]
    check(events[0] == "started" and lines[0]["store"].endswith("runs.sqlite") and lines[0]["port"] == server.port and
          events[-2:] == ["stopping", "stopped"],
          "the log's first and last events: %s" % events)
    check("forged" not in events, "a player's text made a line of its own")
    requests = {(line["method"], line["path"], line["status"]) for line in lines if line["event"] == "request"}
    check(statuses <= requests and all(isinstance(line.get("seconds"), float) and "client" in line and "bytes" in line
                                       for line in lines if line["event"] == "request"),
          "requests missing from the log: %s" % sorted(statuses - requests))
    published = [line for line in lines if line["event"] == "published"]
    check(len(published) == 1 and published[0]["run"] == run["id"] and published[0]["name"] == "Ada",
          "the publication's line: %s" % published)
    refused = [line for line in lines if line["event"] == "publication refused"]
    check([line["why"] for line in refused] == ["out_of_sync"], "the refusals' lines: %s" % refused)
    reported = [line for line in lines if line["event"] == "reported"]
    check(len(reported) == 1 and reported[0]["note"] == note and reported[0]["run"] == run["id"], "the report's line: %s" % reported)
    print("%d log lines, each one JSON object: requests, publications, refusals, a report, the start and the stop" % len(lines))


def case_backup():
    """A backup taken during a stream of publications, restored and served:
    every run acknowledged before it began, byte for byte; a name's key
    still owns the name; the moderators' log and their actions are there."""
    data = os.path.join(WORK, "data")
    copy = os.path.join(WORK, "backup.sqlite")
    recordings = [made(["linux", "windows", "page"][i % 3], 60, 7700 + i) for i in range(40)]
    server = Server("--data", data)
    try:
        kept = publish(server.port, "Keeper", made("linux", 90, 7690))
        hidden = publish(server.port, "Hidden", made("page", 90, 7691)).json()
        check(kept.status == 201, "the keeper's run: %d" % kept.status)
        check(subprocess.run([SERVER, "moderate", "--data", data, "hide", str(hidden["id"]), "--reason",
                              "before the backup"]).returncode == 0, "hide")
        acknowledged = []
        stopping = threading.Event()

        def stream():
            for i, recording in enumerate(recordings):
                if stopping.is_set():
                    return
                reply = publish(server.port, "streamer %d" % (i % 3), recording)
                check(reply.status == 201, "a publication: %d %s" % (reply.status, reply.body))
                acknowledged.append((reply.json()["id"], recording))
        streaming = threading.Thread(target=stream)
        streaming.start()
        until(lambda: len(acknowledged) >= 8, "the stream did not begin")
        before = list(acknowledged)
        done = subprocess.run([SERVER, "backup", "--data", data, copy], capture_output=True, text=True, timeout=300)
        print("backup: %d %s; %d runs acknowledged before it began" % (done.returncode, done.stdout.strip(), len(before)))
        check(done.returncode == 0, "the backup failed: %s" % done.stderr)
        stopping.set()
        streaming.join()
        print("%d acknowledged in all" % len(acknowledged))
    finally:
        server.stop()
    check(not os.path.exists(copy + "-wal"), "the backup needs a write-ahead log beside it")

    # Restored: a server on the copy alone, somewhere else.
    restored = os.path.join(WORK, "restored")
    os.makedirs(restored)
    shutil.copy(copy, os.path.join(restored, "runs.sqlite"))
    server = Server("--data", restored)
    try:
        for run_id, recording in [(kept.json()["id"], made("linux", 90, 7690))] + before:
            reply = request(server.port, "GET", "/runs/%d.demo" % run_id)
            check(reply.status == 200 and reply.body == recording, "run %d after the restore: %d" % (run_id, reply.status))
        gone = request(server.port, "GET", hidden["address"])
        check(gone.status == 410 and gone.json()["error"] == "removed by this site: before the backup",
              "the hidden run after the restore: %d %s" % (gone.status, gone.body))
        check(publish(server.port, "Keeper", made("linux", 90, 7692)).status == 201, "the name's key after the restore")
        check(publish(server.port, "KEEPER", made("linux", 90, 7693), key=None).status == 403,
              "the name without its key after the restore")
        log = subprocess.run([SERVER, "moderate", "--data", restored, "log"], capture_output=True, text=True).stdout
        check(re.search(r" hide run %d: before the backup$" % hidden["id"], log, re.M), "the moderators' log: %r" % log)
    finally:
        server.stop()
    print("restored: %d runs byte for byte, the name's key, the hidden run and the log" % (len(before) + 1))

    # The mistakes an operator makes: one line, status 2, nothing made.
    for args in [["--data", os.path.join(WORK, "nothing"), os.path.join(WORK, "x.sqlite")], ["--data", data],
                 ["--data", data, "a", "b"], ["--frobnicate", copy]]:
        done = subprocess.run([SERVER, "backup"] + args, capture_output=True, text=True)
        check(done.returncode == 2 and one_mistake(done.stderr) and not os.path.exists(os.path.join(WORK, "x.sqlite")),
              "backup %s: %d %r" % (args, done.returncode, done.stderr))
    # A database's password is never said back.
    done = subprocess.run([SERVER, "backup", "--database", "postgresql://bitrot:secret@/nothing?host=/nowhere", copy],
                          capture_output=True, text=True)
    check(done.returncode != 0 and "secret" not in done.stderr, "backup on PostgreSQL: %d %r" % (done.returncode, done.stderr))


def case_storage():
    """A store that cannot be written, is damaged or fills up: the start is
    refused with one line, or each request gets its status at once; nothing
    acknowledged is lost."""
    os.chmod(WORK, 0o755)

    def refused_start(data, *wrapper):
        done = subprocess.run(list(wrapper) + [SERVER, "--port", "0", "--data", data], capture_output=True, text=True,
                              timeout=120)
        print("started on it: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        check(done.returncode == 2 and done.stdout == "" and len(done.stderr.strip().splitlines()) == 1,
              "a bad store was not refused in one line: %d %r" % (done.returncode, done.stderr))
        return done.stderr

    def store_with_runs(name, count):
        data = os.path.join(WORK, name)
        server = Server("--data", data)
        runs = [publish(server.port, "%s %d" % (name, i), made("linux", 200, 7800 + i)).json() for i in range(count)]
        server.stop()
        return data, os.path.join(data, "runs.sqlite"), runs

    # Read-only: the server's user may not write the file (root may write
    # any file: the server then runs as nobody).
    data, path, _ = store_with_runs("readonly", 1)
    os.chmod(path, 0o444)
    if os.geteuid() == 0:
        shutil.chown(data, "nobody")
        said = refused_start(data, "runuser", "-u", "nobody", "--")
    else:
        said = refused_start(data)
    check("readonly" in said or "read-only" in said, "the refusal says nothing of writing: %r" % said)

    # Damaged: the names table's root page overwritten.
    data, path, _ = store_with_runs("damaged", 1)
    page_size = int(subprocess.check_output(["sqlite3", path, "PRAGMA page_size"], text=True))
    root = int(subprocess.check_output(["sqlite3", path, "SELECT rootpage FROM sqlite_master WHERE name = 'names'"], text=True))
    with open(path, "r+b") as f:
        f.seek((root - 1) * page_size)
        f.write(b"\xa5" * page_size)
    said = refused_start(data)
    check("damaged" in said, "the refusal does not say the store is damaged: %r" % said)

    # A recording's bytes changed on the disk: never served under its digest.
    data, path, runs = store_with_runs("recording", 2)
    recording = made("linux", 200, 7800)
    with open(path, "r+b") as f:
        whole = f.read()
        at = whole.find(recording[2000:2064])
        check(at > 0, "the recording is not to be found in the file")
        f.seek(at + 10)
        f.write(bytes([whole[at + 10] ^ 0xff]))
    server = Server("--data", data)
    damaged = request(server.port, "GET", runs[0]["recording"])
    whole_one = request(server.port, "GET", runs[1]["recording"])
    server.stop()
    check(damaged.status == 500 and whole_one.status == 200 and whole_one.body == made("linux", 200, 7801),
          "a damaged recording: %d, the other %d" % (damaged.status, whole_one.status))
    check(any(line["level"] == "error" and "does not match its SHA-256" in line.get("error", "") for line in log_of(server)),
          "no log line for a damaged recording")

    # Full: a small disk of its own.
    full = os.path.join(WORK, "full")
    os.makedirs(full)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", full]).returncode != 0:
        print("SKIP the full disk: no tmpfs can be mounted here")
        return
    server = None
    try:
        server = Server("--data", os.path.join(full, "data"))
        first = publish(server.port, "Before", made("linux", 200, 7900))
        check(first.status == 201, "before the disk filled: %d" % first.status)
        filler = os.path.join(full, "filler")
        subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=64k"], capture_output=True)
        statuses = []
        for i in range(3):
            at = time.monotonic()
            reply = publish(server.port, "Full", made("linux", 200, 7901 + i))
            statuses.append(reply.status)
            print("a publication on a full disk: %d %s in %.2f s" % (reply.status, reply.body, time.monotonic() - at))
        check(statuses == [507] * 3, "publications on a full disk: %s" % statuses)
        ready = request(server.port, "GET", "/readyz")
        check(ready.status == 503 and "cannot be written" in ready.json()["why"], "/readyz on a full disk: %d %s" % (ready.status, ready.body))
        os.remove(filler)
        after = publish(server.port, "After", made("linux", 200, 7905))
        check(after.status == 201, "once there is room again: %d %s" % (after.status, after.body))
        check(request(server.port, "GET", "/readyz").status == 200, "not ready once there is room again")
        reply = request(server.port, "GET", first.json()["recording"])
        check(reply.status == 200 and reply.body == made("linux", 200, 7900), "the run kept before the disk filled")
        check(any(line["event"] == "database cannot be written" for line in log_of(server)), "no log line for the full disk")
    finally:
        if server:
            server.stop()
        subprocess.call(["umount", full])


def case_readiness():
    """/readyz on PostgreSQL: 503 with the reason while it is stopped, 200
    again once it is back, each said once in the log; backing it up says
    which of its own tools to run."""
    address, folder, pg_port, stop_postgres = start_postgres()
    run_as = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
    pg_ctl = run_as + ["/usr/lib/postgresql/15/bin/pg_ctl", "-D", folder + "/data", "-w"]
    server = None
    try:
        server = Server("--database", address, "--workers", "1")
        check(request(server.port, "GET", "/readyz").status == 200, "not ready on a running database")
        subprocess.check_call(pg_ctl + ["-m", "fast", "stop"], stdout=subprocess.DEVNULL)
        away = request(server.port, "GET", "/readyz")
        print("/readyz while PostgreSQL is stopped: %d %s" % (away.status, away.body))
        check(away.status == 503 and "PostgreSQL" in away.json()["why"], "/readyz while PostgreSQL is stopped: %d" % away.status)
        check(request(server.port, "GET", "/livez").status == 200, "not live while the database is away")
        subprocess.check_call(pg_ctl + ["-o", "-k %s -p %d -c listen_addresses=''" % (folder, pg_port), "-l", folder + "/log",
                                        "start"], stdout=subprocess.DEVNULL)
        until(lambda: request(server.port, "GET", "/readyz").status == 200, "not ready again once PostgreSQL is back")
        backup = subprocess.run([SERVER, "backup", "--database", address, os.path.join(WORK, "copy")],
                                capture_output=True, text=True)
        print("backup: %d %s" % (backup.returncode, backup.stderr.strip()))
        check(backup.returncode == 1 and "pg_dump" in backup.stderr and "pg_restore" in backup.stderr and
              not os.path.exists(os.path.join(WORK, "copy")), "backup on PostgreSQL: %r" % backup.stderr)
        server.stop()
        events = [line["event"] for line in log_of(server)]
        check(events.count("database lost") == 1 and events.count("database back") == 1 and
              events.index("database lost") < events.index("database back"),
              "the database's loss and return in the log: %s" % [e for e in events if e.startswith("database")])
    finally:
        if server and server.process.poll() is None:
            server.stop()
        stop_postgres()


def case_postgres():
    """Two servers on one PostgreSQL behind nginx: the API through the
    proxy, concurrent uploads, the same bytes at once to both stored once,
    one board."""
    with behind_nginx() as site:
        address, folder, pg_port, servers, nginx_port = site.address, site.folder, site.pg_port, site.servers, site.port

        def store():
            out = subprocess.check_output(["psql", "-h", folder, "-p", str(pg_port), "-U", "bitrot", "-d", "postgres",
                                           "-At", "-c", "SELECT (SELECT count(*) FROM runs), (SELECT count(*) FROM recordings)"],
                                          text=True)
            runs, recordings = out.strip().split("|")
            return int(runs), int(recordings)
        api_suite(nginx_port, store, proxied=True)
        for inside in ("/metrics", "/readyz"):
            check(request(nginx_port, "GET", inside).status == 403, "nginx let %s out" % inside)
        big = request(nginx_port, "POST", "/api/runs?name=big", b"\0" * (5 * 1024 * 1024))
        check(big.status == 413, "nginx let a 5 MiB body through: %d" % big.status)

        recordings = [made(["linux", "windows", "page"][i % 3], 120, 4000 + i) for i in range(32)]
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            statuses = list(pool.map(lambda i: publish(nginx_port, "crowd %d" % i, recordings[i]).status, range(32)))
        print("32 uploads, 16 at once, through nginx: %s" % sorted(set(statuses)))
        check(statuses == [201] * 32, "concurrent uploads: %s" % statuses)

        for attempt in range(5):
            same = made("page", 200, 5000 + attempt)
            barrier = threading.Barrier(2)
            # One player's page sending twice, with the key it made.
            key = os.urandom(16).hex()

            def send(server):
                barrier.wait()
                return publish(server.port, "both %d" % attempt, same, key=key)
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                replies = list(pool.map(send, servers))
            statuses = sorted(r.status for r in replies)
            ids = {r.json().get("id") for r in replies}
            check(statuses in ([200, 201], [201, 201]) and len(ids) == 1,
                  "the same bytes to both servers: %s %s" % (statuses, ids))
        print("the same bytes to both servers at once, 5 times: stored once each time")
        first, _ = board(servers[0].port)
        second, _ = board(servers[1].port)
        check(first == second, "the two servers' boards differ")
        board_order_holds(first)
        check(len(first) == store()[0], "the board has %d runs, the database %d" % (len(first), store()[0]))
        print("both servers: the same board of %d runs" % len(first))
        moderation_suite([s.port for s in servers], ["--database", address])

def case_page():
    """The pages in Chromium: a name with markup shown as text; a run played
    with Record ticked, published from the page, listed, watched in sync."""
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
    from browser import Browser
    server = Server("--data", os.path.join(WORK, "data"), "--site", SITE)
    hostile = "<img src=x><script>x()</script>"
    check(publish(server.port, hostile, made("linux", 200, 6000)).status == 201, "the hostile name")
    browser = Browser()
    try:
        base = "http://127.0.0.1:%d/" % server.port
        browser.open(base + "runs")
        browser.wait_for_line(r"^bitrot-runs: all: 1 runs shown$", 60)
        shown = browser.evaluate("document.querySelector('#all-section td.name').textContent")
        markup = browser.evaluate("document.querySelectorAll('#all-section tbody img, #all-section tbody script').length")
        print("the name shown: %r; elements from it: %d" % (shown, markup))
        check(shown == hostile and markup == 0, "the name was put into the page as HTML")

        browser.open(base)
        browser.wait_for_line(r"^bitrot: ready$", 60)
        # The page asks the site whether it keeps runs beside starting up.
        deadline = time.time() + 60
        while browser.evaluate("document.getElementById('board-link').hidden") and time.time() < deadline:
            time.sleep(0.1)
        check(not browser.evaluate("document.getElementById('board-link').hidden"), "no link to the runs")
        browser.click("#record")
        browser.click("#play")
        browser.wait_for_line(r"^First: ", 60)
        wait = time.time() + 120
        while browser.evaluate("Module.ticksRun || 0") < 60 and time.time() < wait:
            time.sleep(0.1)
        browser.key("Up", True)
        while browser.evaluate("Module.ticksRun || 0") < 300 and time.time() < wait:
            time.sleep(0.1)
        browser.key("Up", False)
        browser.key("Escape", True)
        browser.wait_for_line(r"^bitrot: the game has ended, exit status 0$", 60)
        browser.key("Escape", False)
        check(not browser.evaluate("document.getElementById('publish').hidden"), "no Publish after a recorded run")
        browser.evaluate("document.getElementById('publish-name').value = 'page player'")
        browser.click("#publish-button")
        line = browser.wait_for_line(r"^bitrot: published as run [0-9]+$", 120)
        run_id = int(line.split()[-1])
        run = request(server.port, "GET", "/api/runs/%d" % run_id).json()
        print("published from the page: %s" % run)
        check(run["system"] == "web" and run["name"] == "page player", "the page's run: %s" % run)
        key = browser.evaluate("JSON.parse(localStorage.getItem('bitrot-name-keys'))['page player']")
        check(re.fullmatch(r"[0-9a-f]{32}", key or ""), "the page kept no key: %r" % key)
        check(browser.evaluate("document.querySelector('#publish .name-key').value") == key,
              "the panel does not show the name's key")

        # Another browser, the board's form for desktop players: refused
        # without the key, published once it is pasted in.
        second = Browser()
        try:
            desktop_run = os.path.join(WORK, "desktop.demo")
            with open(desktop_run, "wb") as f:
                f.write(made("linux", 150, 6001))
            second.open(base + "runs")
            second.wait_for_line(r"^bitrot-runs: all: \d+ runs shown$", 60)
            second.evaluate("document.getElementById('name').value = 'Page Player'")
            node = second.call("DOM.querySelector", nodeId=second.call("DOM.getDocument")["root"]["nodeId"],
                               selector="#file")["nodeId"]
            second.call("DOM.setFileInputFiles", files=[desktop_run], nodeId=node)
            second.evaluate("document.getElementById('publish').requestSubmit()")
            refused = second.wait_for_line(r"^bitrot-runs: not published", 120)
            check(refused == "bitrot-runs: not published: the name Page Player is taken: publish with its key, "
                             "or under another name", "without the key: " + refused)
            second.evaluate("document.querySelector('#publish .pasted-key').value = '%s'" % key)
            second.evaluate("document.querySelector('#publish .use-key').click()")
            second.wait_for_line(r"^bitrot: a key kept for Page Player$", 30)
            second.evaluate("document.getElementById('publish').requestSubmit()")
            line = second.wait_for_line(r"^bitrot-runs: published as run [0-9]+$", 120)
            pasted_run = request(server.port, "GET", "/api/runs/%s" % line.split()[-1]).json()
            check(pasted_run["name"] == "Page Player" and pasted_run["system"] == "linux", "published with the pasted key: %s" % pasted_run)
            print("a second browser, the key pasted in: run %d" % pasted_run["id"])
            # The name's page: its runs, under either spelling.
            second.open(base + "runs?name=page%20player")
            second.wait_for_line(r"^bitrot-runs: all: 2 runs shown$", 60)
            second.wait_for_line(r"^bitrot-runs: the name page player: best in 0 worlds$", 60)
        finally:
            second.close()

        browser.open(base + "runs")
        browser.wait_for_line(r"^bitrot-runs: all: 3 runs shown$", 60)
        check(browser.evaluate("document.querySelector('#all-section tr[data-id=\"%d\"]') !== null" % run_id), "not listed")
        browser.forget_console()
        browser.click('#all-section tr[data-id="%d"] td.actions a' % run_id)
        verdict = browser.wait_for_line(r"^(in sync|out of sync)", 180)
        print("watched: " + verdict)
        check(verdict == "in sync: %d ticks" % run["ticks"], "watching the run: " + verdict)

        # Today's board comes first; Play this world opens the page on it.
        today = request(server.port, "GET", "/api/site").json()["today"]
        todays = publish(server.port, "early bird", made("page", 200, 42, world=today)).json()
        browser.forget_console()
        browser.open(base + "runs")
        browser.wait_for_line(r"^bitrot-runs: today: 1 runs shown$", 60)
        first_table = browser.evaluate("document.querySelector('table.board tr[data-id]').dataset.id")
        check(first_table == str(todays["id"]), "the first board's first run is %s, not today's" % first_table)
        play_world = '#today-section tr[data-id="%d"] td.actions a:last-of-type' % todays["id"]
        check(browser.evaluate("document.querySelector('%s').textContent" % play_world) == "Play this world",
              "no Play this world")
        browser.evaluate("document.querySelector('%s').scrollIntoView()" % play_world)
        browser.click(play_world)
        browser.wait_for_line(r"^bitrot: world %d$" % today, 60)
        print("Play this world: the page plays world %d" % today)
        # Race this run: that world, with the run as its ghost.
        browser.forget_console()
        browser.open(base + "runs")
        browser.wait_for_line(r"^bitrot-runs: today: 1 runs shown$", 60)
        race = '#today-section tr[data-id="%d"] td.actions a:nth-last-of-type(2)' % todays["id"]
        check(browser.evaluate("document.querySelector('%s').textContent" % race) == "Race this run", "no Race this run")
        browser.evaluate("document.querySelector('%s').scrollIntoView()" % race)
        browser.click(race)
        raced = browser.wait_for_line(r"^bitrot: racing ", 60)
        check(raced.startswith("bitrot: racing %d.demo, " % todays["id"]), "raced: " + raced)
        browser.wait_for_line(r"^bitrot: world %d$" % today, 60)
        browser.wait_for_line(r"^First: ", 60)
        print("Race this run: the page plays world %d against run %d (%s)" % (today, todays["id"], raced))
        # A hidden run: its shared link says the moderators' words.
        hidden = subprocess.run([SERVER, "moderate", "--data", os.path.join(WORK, "data"), "hide", str(todays["id"]),
                                 "--reason", "not a real run"], capture_output=True, text=True)
        check(hidden.returncode == 0, "hide: %r" % hidden)
        browser.forget_console()
        browser.open(base + "?play=runs/%d.demo" % todays["id"])
        said = browser.wait_for_line(r"^bitrot: play: cannot fetch", 60)
        check(said == "bitrot: play: cannot fetch '%d.demo': removed by this site: not a real run" % todays["id"],
              "a hidden run's link: " + said)
        print("a hidden run's link: " + said)
    finally:
        browser.close()
        server.stop()

    # A plain static site offers nothing of publishing.
    from browser import Server as StaticServer
    static = StaticServer(SITE)
    browser = Browser()
    try:
        browser.open(static.url("index.html?record"))
        browser.wait_for_line(r"^First: ", 60)
        browser.key("Escape", True)
        browser.wait_for_line(r"^bitrot: the game has ended", 60)
        check(browser.evaluate("document.getElementById('publish').hidden") and
              browser.evaluate("document.getElementById('board-link').hidden"), "Publish on a static site")
    finally:
        browser.close()
        static.close()


if __name__ == "__main__":
    try:
        globals()["case_" + CASE]()
        print("PASS: " + CASE)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
