"""What the runs site's tests and tools/runs-load share: the real server on
a free loopback port, requests, recordings that play in sync, and a
PostgreSQL cluster of their own. Paths come from the environment:
BITROT_SERVER, BITROT_REPLAY, RANDOM_RECORDING."""
import atexit
import http.client
import json
import socket
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import quote as url_quote

SERVER = os.environ.get("BITROT_SERVER", "")
REPLAY = os.environ.get("BITROT_REPLAY", "")
RANDOM_RECORDING = os.environ.get("RANDOM_RECORDING", "")
WORK = tempfile.mkdtemp(prefix="bitrot-server-")

def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Server:
    """bitrot-server on a free loopback port. Every one still running when
    the program ends, a failed check included, is killed then."""

    started = []

    def __init__(self, *args, wrapper=()):
        self.args = list(args)
        self.wrapper = list(wrapper)
        self.start()

    def start(self):
        self.log = open(os.path.join(WORK, "server-%d.log" % time.monotonic_ns()), "w+")
        # A worker ("worker" first) serves nothing: it has no port and no limits to lift.
        worker = self.args[:1] == ["worker"]
        # The tests publish much from one address: no limit but the ones a case sets.
        no_limit = [] if worker else ["--port", "0"]
        for option, value in [("--publish-limit", "0"), ("--verify-budget", "0"), ("--queue-per-address", "64")]:
            if option not in self.args and not worker:
                no_limit += [option, value]
        command = [SERVER] + self.args[:1] + no_limit + self.args[1:] if worker else [SERVER] + no_limit + self.args
        self.process = subprocess.Popen(self.wrapper + command, stdout=subprocess.PIPE, stderr=self.log, text=True)
        Server.started.append(self.process)
        line = self.process.stdout.readline()
        match = re.search(r"verifying with [0-9]+ workers" if worker else r"serving http://(.+):([0-9]+)/", line)
        if not match:
            self.log.seek(0)
            fail("the server did not start: " + line + self.log.read())
        self.port = None if worker else int(match.group(2))
        # Its later lines go on being read, so it never blocks on a full pipe.
        self.said = []
        threading.Thread(target=lambda: [self.said.append(l) for l in self.process.stdout], daemon=True).start()

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        if self.process.wait(timeout=60) != 0:
            fail("the server ended with status %d on SIGTERM" % self.process.returncode)

    def request(self, method, path, body=None, headers=None):
        return request(self.port, method, path, body, headers)


@atexit.register
def kill_servers_left():
    for process in Server.started:
        if process.poll() is None:
            process.kill()
            process.wait()


class Reply:
    def __init__(self, response):
        self.status = response.status
        self.headers = {k.lower(): v for k, v in response.getheaders()}
        self.body = response.read()

    def json(self):
        return json.loads(self.body)


def request(port, method, path, body=None, headers=None, source=None):
    """One request on a connection of its own, from the loopback address
    `source` if given (127.0.0.2 is another client than 127.0.0.1)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120,
                                            source_address=(source, 0) if source else None)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        return Reply(connection.getresponse())
    finally:
        connection.close()


# The key each name's first publication gave, as a player's page keeps it.
NAME_KEYS = {}
KEPT = object()


def publish(port, name, data, headers=None, source=None, key=KEPT):
    """POST a recording as the name's owner: with the key it was given (or
    `key`, None for none); a 202 is followed until its verdict is in."""
    key = NAME_KEYS.get(name) if key is KEPT else key
    headers = dict({"Content-Type": "application/octet-stream"}, **(headers or {}))
    if key:
        headers["Authorization"] = "Bearer " + key
    reply = request(port, "POST", "/api/runs?name=" + quote(name), data, headers, source)
    # A key made for this publication comes in its own answer, a 202 too, never in a poll's.
    made_key = reply.json().get("key") if reply.status in (201, 202) else None
    deadline = time.time() + 300
    while reply.status == 202 and time.time() < deadline:
        time.sleep(0.2)
        reply = request(port, "GET", reply.json()["poll"], source=source)
        check(reply.status == 202 or "key" not in reply.json(), "a poll's answer carried a key")
    if reply.status == 201 and made_key:
        NAME_KEYS[name] = made_key
    return reply


def quote(text):
    return url_quote(text, safe="")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def made(system, ticks, seed, walk=False, world=None):
    """A random run of `ticks` that plays in sync: keys and clock readings
    drawn from `seed` (or Up held throughout), on world `world` if given,
    signed with the replay's own checksums."""
    path = os.path.join(WORK, "%s-%d-%d%s%s.demo" % (system, ticks, seed, "-walk" if walk else "",
                                                   "" if world is None else "-world-%d" % world))
    if not os.path.exists(path):
        first = ([RANDOM_RECORDING] + (["--walk"] if walk else []) +
                 ([] if world is None else ["--world", str(world)]) + [system, str(ticks), str(seed)])
        subprocess.check_call(first + [path + ".unsigned"])
        subprocess.run([REPLAY, "--verify", path + ".unsigned", "--checksums", path + ".sums"],
                       stdout=subprocess.DEVNULL)
        subprocess.check_call(first + [path, path + ".sums"])
    return read(path)


def fnv_checks(data):
    """The recording with every check rewritten (the low 32 bits of 64-bit
    FNV-1a over the bytes before it, the checks left out), as the game
    writes them."""
    data = bytearray(data)
    h = 0xcbf29ce484222325
    ends = [44] + [44 + 22 * (i + 1) for i in range((len(data) - 44) // 22)]
    at = 0
    for end in ends:
        if end > len(data):
            break
        for b in data[at:end - 4]:
            h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
        data[end - 4:end] = (h & 0xFFFFFFFF).to_bytes(4, "little")
        at = end
    return bytes(data)


def fake(data, ticks):
    """A recording of `ticks` made-up ticks behind a real header, every check
    right: cheap to write, out of sync from its first tick."""
    return fnv_checks(data[:44] + (b"T" + bytes(21)) * ticks)


def process_status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def start_postgres():
    """A PostgreSQL 15 cluster of the test's own, on a Unix socket only."""
    folder = os.path.join(WORK, "pg")
    os.makedirs(folder)
    bin_dir = "/usr/lib/postgresql/15/bin"
    run_as = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
    if run_as:
        os.chmod(WORK, 0o755)
        shutil.chown(folder, "postgres")
    subprocess.check_call(run_as + [bin_dir + "/initdb", "-D", folder + "/data", "-A", "trust", "-U", "bitrot"],
                          stdout=subprocess.DEVNULL)
    port = free_port()
    subprocess.check_call(run_as + [bin_dir + "/pg_ctl", "-D", folder + "/data", "-o",
                                    "-k %s -p %d -c listen_addresses='' -c max_connections=60" % (folder, port),
                                    "-l", folder + "/log", "-w", "start"], stdout=subprocess.DEVNULL)

    def stop():
        subprocess.call(run_as + [bin_dir + "/pg_ctl", "-D", folder + "/data", "-m", "fast", "-w", "stop"],
                        stdout=subprocess.DEVNULL)
    return "postgresql://bitrot@/postgres?host=%s&port=%d" % (folder, port), folder, port, stop


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


