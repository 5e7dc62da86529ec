"""The game in a web page, in headless Chromium on SwiftShader:
    web.py SITE_DIR CASE
with BITROT_REPLAY, PIXEL_COUNT and ASSETS in the environment."""
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from browser import Browser, Server  # noqa: E402

SITE, CASE = sys.argv[1], sys.argv[2]
REPLAY = os.environ.get("BITROT_REPLAY", "")
PIXEL_COUNT = os.environ.get("PIXEL_COUNT", "")
ASSETS = os.environ.get("ASSETS", "")
GOLDEN_KEYS = os.path.join(os.path.dirname(__file__), "..", "golden", "keys.txt")

LIGHT, DARK = "179 255 179 255 179 255", "0 76 0 76 0 76"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def pixels(png, ranges, crop=None):
    args = [PIXEL_COUNT, png] + ranges.split() + ([crop] if crop else [])
    return int(subprocess.check_output(args, text=True).strip())


def floor_contrast(png):
    """As the Linux end-to-end tests measure it: how evenly the floor just
    ahead is split between cells and background."""
    total = 80000
    dark, light = pixels(png, DARK, "800x100+0+500"), pixels(png, LIGHT, "800x100+0+500")
    return max(min(dark, total - dark), min(light, total - light))


def compare(page_png, replay_png):
    """PSNR, and the pixels off by more than a quarter of the range."""
    psnr = subprocess.run(["/usr/bin/compare", "-metric", "PSNR", page_png, replay_png, "null:"],
                          capture_output=True, text=True).stderr.strip()
    off = subprocess.run(["/usr/bin/compare", "-metric", "AE", "-fuzz", "25%", page_png, replay_png, "null:"],
                         capture_output=True, text=True).stderr.strip()
    return (float("inf") if psnr == "inf" else float(psnr)), int(float(off))


class Session:
    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="bitrot-web-")
        # The recordings the cases serve beside the page.
        self.site = os.path.join(self.work, "site")
        shutil.copytree(SITE, self.site)
        self.server = Server(self.site)
        self.browser = Browser()

    def close(self):
        self.browser.close()
        self.server.close()
        shutil.rmtree(self.work, ignore_errors=True)


def wait_ticks(browser, ticks, seconds=120):
    """Waits until the page's game has played that many ticks."""
    deadline = time.time() + seconds
    played = 0
    while time.time() < deadline:
        played = browser.evaluate("typeof Module === 'undefined' ? 0 : Module.ticksRun || 0")
        if played >= ticks:
            return played
        time.sleep(0.1)
    fail("%d ticks played, not %d, within %d s" % (played, ticks, seconds))


def page_status(browser):
    return browser.evaluate("document.getElementById('status').textContent")


def recording(session, name, ticks, keys):
    path = os.path.join(session.site, name)
    subprocess.check_call([REPLAY, "--seed", "1", "--ticks", str(ticks), "--keys", keys, "--record", path],
                          stdout=subprocess.DEVNULL)
    return path


def case_page(s):
    """It loads, says its start-up line, shows the scene, walks on Up and ends on Escape."""
    b = s.browser
    b.open(s.server.url("index.html"))
    line = b.wait_for_line(r"^First: ", 60)
    print(line)
    if not re.fullmatch(r"First: [0-9A-F]{8,}, Last: [0-9A-F]{8,}, Diff: 00017ED5", line):
        fail("the start-up line: " + line)
    b.wait_for_line(r"^audio: started start$", 30)
    wait_ticks(b, 60)
    first = os.path.join(s.work, "first.png")
    b.canvas_png(first)
    light, dark = pixels(first, LIGHT), pixels(first, DARK)
    print("light %d dark %d of 480000" % (light, dark))
    if not ((light > 200000 and dark > 5000) or (dark > 200000 and light > 5000)):
        fail("the first picture is not the scene")
    standing = floor_contrast(first)
    print("floor contrast standing %d" % standing)
    if standing >= 8000:
        fail("floor already under the player at the start")
    b.key("Up", True)
    deadline, walked = time.time() + 90, 0
    while time.time() < deadline:
        time.sleep(1)
        shot = os.path.join(s.work, "walked.png")
        b.canvas_png(shot)
        walked = floor_contrast(shot)
        print("floor contrast walking %d" % walked)
        if walked > 16000:
            break
    b.key("Up", False)
    if walked <= 16000:
        fail("holding Up did not carry the player down the floor")
    b.key("Escape", True)
    b.wait_for_line(r"^bitrot: the game has ended, exit status 0$", 60)
    b.key("Escape", False)
    if page_status(b) != "The game has ended.":
        fail("the page does not say that the game has ended")


# The README's four moments of the golden run: the start, after a pickup has
# turned the colours, mid-decay, after the sweep has hit the view.
PICTURE_TICKS = [30, 90, 300, 650]
# WebGL draws smoothed wide lines as quads of its own: their edges and ends
# differ from llvmpipe's by a pixel here and there, the scene not at all.
MIN_PSNR, MAX_OFF_SHARE = 25.0, 0.015


def case_pictures(s):
    """A recording watched in the page, stopped at several ticks, against the
    replay's pictures of the same ticks."""
    recording(s, "golden.demo", 650, GOLDEN_KEYS)
    replay_frames = os.path.join(s.work, "replay")
    os.makedirs(replay_frames)
    subprocess.check_call([REPLAY, "--play", os.path.join(s.site, "golden.demo"), "--png-dir", replay_frames,
                           "--png-at", ",".join(map(str, PICTURE_TICKS))], stdout=subprocess.DEVNULL)
    failures = []
    for tick in PICTURE_TICKS:
        s.browser.open(s.server.url("index.html?play=golden.demo&stop-at=%d" % tick))
        s.browser.wait_for_line(r"^bitrot: stopped at tick %d$" % tick, 600)
        page_png = os.path.join(s.work, "page-%05d.png" % tick)
        s.browser.canvas_png(page_png)
        psnr, off = compare(page_png, os.path.join(replay_frames, "frame-%05d.png" % tick))
        share = off / 480000
        print("tick %d: PSNR %.1f dB, %.2f %% of pixels off by more than a quarter" % (tick, psnr, 100 * share))
        if psnr < MIN_PSNR or share > MAX_OFF_SHARE:
            failures.append(tick)
    if failures:
        fail("the page's picture parts from the replay's at ticks %s" % failures)


def case_linux_recording(s):
    """A recording made on Linux, watched in the page: in sync."""
    keys = os.path.join(s.work, "keys.txt")
    with open(keys, "w") as f:
        f.write("1 240 UP\n60 90 LEFT\n120 140 SPACE\n")
    recording(s, "linux.demo", 240, keys)
    s.browser.open(s.server.url("index.html?play=linux.demo"))
    verdict = s.browser.wait_for_line(r"^(in sync|out of sync)", 300)
    print(verdict)
    if verdict != "in sync: 240 ticks":
        fail("the verdict: " + verdict)
    if page_status(s.browser) != verdict:
        fail("the page does not show the verdict")


def with_checks(body):
    """A recording's bytes with every check recomputed from the header on,
    as demo::rewrite_checks does: the low 32 bits of a running FNV-1a."""
    out = bytearray(body)
    value, at = 0xcbf29ce484222325, 0

    def check(n):
        nonlocal value, at
        for byte in out[at:at + n]:
            value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
        out[at + n:at + n + 4] = (value & 0xFFFFFFFF).to_bytes(4, "little")
        at += n + 4

    check(40)
    while at < len(out):
        check(18 if out[at] == ord("T") else 17)
    return bytes(out)


def case_dropped(s):
    """A recording dropped onto the page is watched: in sync. One larger than
    the 3.9 MB a tab's session storage holds is watched too."""
    keys = os.path.join(s.work, "keys.txt")
    with open(keys, "w") as f:
        f.write("1 120 UP\n30 50 RIGHT\n")
    path = recording(s, "dropped.demo", 120, keys)
    b = s.browser
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^First: ", 60)
    drop(b, path)
    verdict = b.wait_for_line(r"^(in sync|out of sync)", 300)
    print(verdict)
    if verdict != "in sync: 120 ticks":
        fail("the dropped recording's verdict: " + verdict)

    # 200,000 ticks more, each a copy of the last (the game parts from them
    # at once, but only the verdict at the end would say so).
    with open(path, "rb") as f:
        recorded = f.read()
    ticks = recorded[44:44 + 120 * 22]
    large = os.path.join(s.work, "large run.demo")
    with open(large, "wb") as f:
        f.write(with_checks(recorded[:44] + ticks + ticks[-22:] * 200000))
    print("dropping %d bytes" % os.path.getsize(large))
    drop(b, large)
    b.wait_for_line(r"^First: ", 120)
    wait_ticks(b, 180)
    errors = [line for line in b.lines() if line.startswith("bitrot:")]
    if errors:
        fail("the large recording: " + "; ".join(errors))


def drop(browser, path):
    browser.forget_console()
    data = {"items": [], "files": [path], "dragOperationsMask": 1}
    for event in ["dragEnter", "dragOver", "drop"]:
        browser.call("Input.dispatchDragEvent", type=event, x=400, y=300, data=data)


def ends_refused(browser, message):
    """The page said `message` on the page and its console and ended with
    status 2, the game never started."""
    browser.wait_for_line(r"^bitrot: the game has ended, exit status 2$", 60)
    lines = browser.lines()
    if message not in lines:
        fail("no '%s' in the console: %s" % (message, lines))
    if page_status(browser) != message:
        fail("the page says '%s', not '%s'" % (page_status(browser), message))
    if any(line.startswith("First: ") for line in lines):
        fail("the game started")


def case_addresses(s):
    """Addresses the page cannot serve: each is named on the page and in the
    console, and the page ends with status 2 before the game starts."""
    big = os.path.join(s.site, "big.demo")
    with open(big, "wb") as f:
        f.truncate(44 + 24 * 60 * 60 * 60 * 22 + 21 + 1)
    os.makedirs(os.path.join(s.site, "folder"))
    whole = "is not a whole number of ticks from 1 up"
    cases = [
        ("stop-at", "bitrot: stop-at: '' " + whole),
        ("stop-at=0", "bitrot: stop-at: '0' " + whole),
        ("stop-at=abc", "bitrot: stop-at: 'abc' " + whole),
        ("stop-at=2.5", "bitrot: stop-at: '2.5' " + whole),
        ("stop-at=-3", "bitrot: stop-at: '-3' " + whole),
        ("stop-at=1e300", "bitrot: stop-at: '1e300' " + whole),
        ("stop-at=9007199254740993", "bitrot: stop-at: '9007199254740993' " + whole),
        ("play=", "bitrot: play: no file named"),
        ("play=missing.demo", "bitrot: play: cannot fetch 'missing.demo': 404 File not found"),
        ("play=http://example.invalid/run.demo", "bitrot: play: 'http://example.invalid/run.demo' is not on this site"),
        ("play=folder/", "bitrot: cannot play 'folder': not a bitrot recording"),
        ("play=big.demo", "bitrot: cannot play 'big.demo': it holds %d bytes, more than the %d it may hold "
         "(a day of play)" % (os.path.getsize(big), os.path.getsize(big) - 1)),
        ("kept=7", "bitrot: kept: no recording '7' is kept in this browser"),
    ]
    failures = []
    for query, message in cases:
        s.browser.open(s.server.url("index.html?" + query))
        try:
            ends_refused(s.browser, message)
            print("ok ?%s: %s" % (query, message))
        except (AssertionError, SystemExit) as e:
            print("FAILED ?%s: %s" % (query, e))
            failures.append(query)
    if failures:
        fail("addresses not refused as they should be: %s" % failures)


def case_zero_ticks(s):
    """A recording with no tick gets the replay's verdict in the page."""
    path = os.path.join(s.site, "zero.demo")
    subprocess.check_call([REPLAY, "--seed", "3", "--ticks", "0", "--record", path], stdout=subprocess.DEVNULL)
    with open(path, "rb") as f, open(os.path.join(s.site, "header.demo"), "wb") as header:
        header.write(f.read(44))
    for name in ["zero.demo", "header.demo"]:
        expected = [line for line in subprocess.check_output([REPLAY, "--play", os.path.join(s.site, name)],
                                                             text=True).splitlines() if "sync" in line][0]
        s.browser.open(s.server.url("index.html?play=" + name))
        verdict = s.browser.wait_for_line(r"^(in sync|out of sync)", 60)
        print("%s: %s" % (name, verdict))
        if verdict != expected:
            fail("%s: '%s', the replay's '%s'" % (name, verdict, expected))


def case_context_lost(s):
    """The browser takes the WebGL context back: the game stops, says so and
    ends with status 1, and what it recorded plays in sync."""
    b = s.browser
    b.open(s.server.url("index.html?record"))
    b.wait_for_line(r"^First: ", 60)
    wait_ticks(b, 60)
    b.evaluate("document.getElementById('canvas').getContext('webgl2')"
               ".getExtension('WEBGL_lose_context').loseContext()")
    message = "bitrot: the browser took the picture's WebGL context back; the game has stopped"
    b.wait_for_line(r"^bitrot: the game has ended, exit status 1$", 60)
    if message not in b.lines() or page_status(b) != message:
        fail("the page does not say the context was lost: %s" % page_status(b))
    kept = kept_recordings(b)[0]
    print("kept: %s" % kept)
    if not kept["finished"]:
        fail("the recording was not finished")
    path = os.path.join(s.work, "kept.demo")
    with open(path, "wb") as f:
        f.write(bytes(b.evaluate("keptRecordings.bytes(%d).then(function(b) { return Array.from(b); })" % kept["id"])))
    verdict = subprocess.run([REPLAY, "--play", path], capture_output=True, text=True).stdout.strip().splitlines()[-1]
    print("bitrot-replay: " + verdict)
    if not re.fullmatch(r"in sync: [0-9]+ ticks", verdict):
        fail("the recording does not play in sync")


def kept_recordings(browser):
    return browser.evaluate("keptRecordings.tidy()")


def case_sound_fails(s):
    """Sounds the browser cannot decode: said once, and the game plays on."""
    b = s.browser
    b.call("Page.addScriptToEvaluateOnNewDocument", source=(
        "AudioContext.prototype.decodeAudioData = function() {"
        " return Promise.reject(new Error('not a sound this browser decodes')); };"))
    b.open(s.server.url("index.html?stop-at=120"))
    b.wait_for_line(r"^bitrot: stopped at tick 120$", 300)
    said = [line for line in b.lines() if "sound cannot be played" in line]
    print(said)
    if said != ["bitrot: the start sound cannot be played (Error: not a sound this browser decodes); "
                "the game plays on without sound"]:
        fail("the failure was not said once: %s" % said)


def case_killed_tab(s):
    """A run recorded in a tab that crashes: the next visit offers what was
    kept, every finished tick up to a second before the crash, to download
    and to watch, in sync and without a footer."""
    b = s.browser
    b.open(s.server.url("index.html?record"))
    b.wait_for_line(r"^First: ", 60)
    b.key("Up", True)
    wait_ticks(b, 300, 300)
    played = b.evaluate("Module.ticksRun")
    b.crash()
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^First: ", 60)
    kept = kept_recordings(b)
    print("played %d ticks when the tab crashed; kept: %s" % (played, kept))
    if len(kept) != 1 or kept[0]["finished"]:
        fail("no unfinished recording kept")
    kept_ticks = (kept[0]["bytes"] - 44) // 22
    print("a killed tab lost %d ticks of %d" % (played - kept_ticks, played))
    if played - kept_ticks > 120:
        fail("more than the last second or two was lost")
    b.evaluate("document.querySelector('#kept-list button[aria-label^=\"Download\"]').click()")
    line = b.wait_for_line(r"^bitrot: kept recording downloaded as bitrot-[0-9]+\.demo, [0-9]+ bytes$", 60)
    name = re.search(r"(bitrot-[0-9]+\.demo)", line).group(1)
    downloaded = os.path.join(b.downloads, name)
    deadline = time.time() + 30
    while not os.path.exists(downloaded) and time.time() < deadline:
        time.sleep(0.2)
    verdict = subprocess.run([REPLAY, "--play", downloaded], capture_output=True, text=True).stdout
    expected = "in sync through tick %d; the recording has no footer: the game did not end normally" % kept_ticks
    print("bitrot-replay: " + verdict.strip().splitlines()[-1])
    if expected not in verdict:
        fail("the download does not play as a killed game's: " + verdict)
    b.forget_console()
    b.evaluate("document.querySelector('#kept-list button[aria-label^=\"Watch\"]').click()")
    watched = b.wait_for_line(r"^(in sync|out of sync)", 300)
    if watched != expected:
        fail("watched in the page: " + watched)


def case_page_recording(s):
    """A run recorded in the page with random keys, downloaded, plays in sync
    in bitrot-replay."""
    b = s.browser
    b.open(s.server.url("index.html?record"))
    b.wait_for_line(r"^First: ", 60)
    seed = random.randrange(1 << 30)
    print("random keys from seed %d" % seed)
    choose = random.Random(seed)
    deadline = time.time() + 8
    while time.time() < deadline:
        held = choose.sample(["Up", "Down", "Left", "Right", "Space"], choose.randint(1, 3))
        for k in held:
            b.key(k, True)
        time.sleep(choose.uniform(0.1, 0.8))
        for k in held:
            b.key(k, False)
    b.key("Escape", True)
    line = b.wait_for_line(r"^bitrot: recording offered as bitrot-[0-9]+\.demo, [0-9]+ bytes$", 120)
    b.key("Escape", False)
    name = re.search(r"(bitrot-[0-9]+\.demo)", line).group(1)
    downloaded = os.path.join(b.downloads, name)
    deadline = time.time() + 30
    while not os.path.exists(downloaded) and time.time() < deadline:
        time.sleep(0.2)
    if not os.path.exists(downloaded):
        fail("no download named " + name + ": " + str(os.listdir(b.downloads)))
    played = subprocess.run([REPLAY, "--play", downloaded], capture_output=True, text=True)
    print("bitrot-replay: " + (played.stdout + played.stderr).strip())
    if played.returncode != 0 or not re.search(r"^in sync: [0-9]+ ticks$", played.stdout, re.M):
        fail("the page's recording does not play in sync")


def case_sound(s):
    """The start sound is decoded from the asset's own bytes; the browser
    holds it back until the player's first key, then it starts."""
    s.browser.close()
    b = s.browser = Browser(autoplay=False)
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^audio: decoded start, [0-9]+ bytes$", 60)
    wait_ticks(b, 60)
    if "audio: started start" in b.lines():
        fail("the start sound started before any key")
    b.key("Left", True)
    b.key("Left", False)
    b.wait_for_line(r"^audio: started start$", 30)
    digest = b.evaluate("crypto.subtle.digest('SHA-256', Module.audio.images.start).then(function(d) {"
                        "return Array.from(new Uint8Array(d)).map(function(x) {"
                        "return x.toString(16).padStart(2, '0'); }).join(''); })")
    with open(os.path.join(ASSETS, "0s.wav"), "rb") as f:
        expected = hashlib.sha256(f.read()).hexdigest()
    print("start sound in the page: sha256 %s, the asset's %s" % (digest, expected))
    if digest != expected:
        fail("the page's start sound is not assets/0s.wav")


def case_timedemo(s):
    """Not a test: the README's 1200-tick Up-held run as fast as the page
    goes, beside bitrot-replay's timedemo of it (tools/web-timedemo)."""
    keys = os.path.join(s.work, "up.txt")
    with open(keys, "w") as f:
        f.write("1 1200 UP\n")
    recording(s, "up.demo", 1200, keys)
    s.browser.open(s.server.url("index.html?play=up.demo&timedemo"))
    s.browser.wait_for_line(r"^ticks per second", 900)
    verdict = s.browser.wait_for_line(r"^(in sync|out of sync)", 60)
    print("the page, on SwiftShader:")
    for line in s.browser.lines():
        if re.match(r"^(frame|wasm|ticks per second)", line):
            print("  " + line)
    print("  " + verdict)
    native = subprocess.run([REPLAY, "--seed", "1", "--ticks", "1200", "--keys", keys, "--timedemo"],
                            capture_output=True, text=True).stdout
    print("bitrot-replay, on llvmpipe:")
    for line in native.splitlines():
        if re.match(r"^(renderer|frame|update|ticks per second)", line):
            print("  " + line)
    if verdict != "in sync: 1200 ticks":
        fail("the timedemo's run was not in sync: " + verdict)


session = Session()
try:
    globals()["case_" + CASE](session)
finally:
    session.close()
print("PASS: " + CASE)
