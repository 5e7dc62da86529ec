"""The game in a web page, in headless Chromium on SwiftShader:
    web.py SITE_DIR CASE
with BITROT_REPLAY, PIXEL_COUNT, RECORDING_EDIT and ASSETS in the environment."""
import base64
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
RECORDING_EDIT = os.environ.get("RECORDING_EDIT", "")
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


def wait_until(check, seconds, failure):
    """What check() gives once it is true, asked until then, at most `seconds`;
    else fails with failure(), which may say what check() last saw."""
    deadline = time.time() + seconds
    while not (seen := check()):
        if time.time() > deadline:
            fail(failure())
        time.sleep(0.1)
    return seen


def wait_download(browser, said, seconds=60):
    """The file the page said it downloaded ("SAID NAME, N bytes"), once the
    browser has written it."""
    line = browser.wait_for_line(said + r"bitrot-[0-9]+\.demo, [0-9]+ bytes$", seconds)
    name = re.search(r"(bitrot-[0-9]+\.demo), [0-9]+ bytes$", line).group(1)
    path = os.path.join(browser.downloads, name)
    deadline = time.time() + 30
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.2)
    if not os.path.exists(path):
        fail("no download named " + name + ": " + str(os.listdir(browser.downloads)))
    return path


def plays_in_sync(path):
    played = subprocess.run([REPLAY, "--verify", path], capture_output=True, text=True)
    print("bitrot-replay: " + (played.stdout + played.stderr).strip())
    if played.returncode != 0 or not re.search(r"^in sync: [0-9]+ ticks$", played.stdout, re.M):
        fail("the page's recording does not play in sync")


def recorded_keys(path):
    """Each recorded tick's keys (one bit per key: 1 Left, 2 Right, 4 Up,
    8 Down, 16 Space)."""
    with open(path, "rb") as f:
        data = f.read()
    keys, at = [], 44
    while at + 22 <= len(data) and data[at] == ord("T"):
        keys.append(data[at + 9])
        at += 22
    return keys


LEFT, RIGHT, UP, DOWN, SPACE = 1, 2, 4, 8, 16


def walked_view(browser, work, hold, release):
    """Holds a control until the floor ahead fills the picture (the view
    has moved down the floor), then lets it go; fails if it never does."""
    hold()
    deadline, walked = time.time() + 120, 0
    shot, scaled = os.path.join(work, "walking.png"), os.path.join(work, "walking-800.png")
    while time.time() < deadline:
        time.sleep(1)
        browser.canvas_png(shot)
        subprocess.check_call(["/usr/bin/convert", shot, "-resize", "800x600!", scaled])
        walked = floor_contrast(scaled)
        print("floor contrast walking %d" % walked)
        if walked > 16000:
            break
    release()
    if walked <= 16000:
        fail("the view did not move down the floor")


def start_from_menu(browser, record=False):
    """Waits for the page's menu and starts a game with Play (a real click),
    after ticking Record this run if asked; the start-up line."""
    browser.wait_for_line(r"^bitrot: ready$", 60)
    if record:
        browser.click("#record")
    browser.click("#play")
    line = browser.wait_for_line(r"^First: ", 60)
    wait_ticks(browser, 30)
    return line


def page_status(browser):
    return browser.evaluate("document.getElementById('status').textContent")


def recording(session, name, ticks, keys):
    path = os.path.join(session.site, name)
    subprocess.check_call([REPLAY, "--seed", "1", "--ticks", str(ticks), "--keys", keys, "--record", path],
                          stdout=subprocess.DEVNULL)
    return path


def case_page(s):
    """It loads, starts on Play, says its start-up line, shows the scene,
    walks on Up and ends on a tap of Escape."""
    b = s.browser
    b.open(s.server.url("index.html"))
    line = start_from_menu(b)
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
    walked_view(b, s.work, lambda: b.key("Up", True), lambda: b.key("Up", False))
    # A tap of Escape far shorter than a frame: down and up in one turn of the page's script.
    b.evaluate("for (const type of ['keydown', 'keyup'])"
               " window.dispatchEvent(new KeyboardEvent(type, {code: 'Escape', key: 'Escape'})); true")
    b.wait_for_line(r"^bitrot: the game has ended, exit status 0$", 60)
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


def film_shown(browser):
    """The tick the film's controls show, and whether it is paused."""
    return browser.evaluate("(function(){const f=document.getElementById('film');"
                            "return !f || f.hidden ? null : [Number(f.dataset.tick), "
                            "document.getElementById('film-play').textContent === 'Play'];})()")


def wait_film(browser, tick, paused=True, seconds=120):
    wait_until(lambda: film_shown(browser) == [tick, paused], seconds,
               lambda: "the film shows %s, not tick %d%s" % (film_shown(browser), tick, " paused" if paused else ""))
    print("film at tick %d%s" % (tick, ", paused" if paused else ""))


def tap(browser, name):
    browser.key(name, True)
    browser.key(name, False)


def case_film(s):
    """A recording watched like a film: opened at a moment (&t=), the keys a
    player presses, the controls under the picture, the link to the moment
    shown opening there; moments that are no moment refused."""
    recording(s, "film.demo", 900, GOLDEN_KEYS)
    b = s.browser
    b.open(s.server.url("index.html?play=film.demo&t=10.00"))
    wait_film(b, 600)
    tap(b, "End")
    wait_film(b, 900)
    verdict = b.wait_for_line(r"^(in sync|out of sync)", 60)
    if verdict != "in sync: 900 ticks" or page_status(b) != verdict:
        fail("the verdict: %s; the page says %s" % (verdict, page_status(b)))
    tap(b, "Home")
    wait_film(b, 0)
    tap(b, "5")
    wait_film(b, 450)
    for key in ["Comma", "Comma", "Period"]:
        tap(b, key)
    wait_film(b, 449)
    tap(b, "Less")
    tap(b, "Less")
    wait_until(lambda: b.evaluate("document.getElementById('film-speed').value") == "0", 30,
               lambda: "the speed is not a quarter")
    b.click("#film-play")
    wait_until(lambda: (film_shown(b) or [0])[0] > 460, 60, lambda: "no ticks played: %s" % film_shown(b))
    tap(b, "k")
    wait_until(lambda: (film_shown(b) or [0, False])[1], 30, lambda: "not paused: %s" % film_shown(b))
    # The timeline dragged to tick 800, as its input events say.
    b.evaluate("(function(){const t=document.getElementById('film-timeline');t.value=800;"
               "t.dispatchEvent(new Event('input'));})()")
    wait_film(b, 800)
    b.click("#film-link")
    link = wait_until(lambda: re.search(r"https?://\S+", page_status(b)), 30,
                      lambda: "no link on the page: " + page_status(b)).group(0)
    print("link: " + link)
    if "t=13.33" not in link:
        fail("the link is not to tick 800: " + link)
    b.open(link)
    wait_film(b, 800)
    all_refused(s, [("play=film.demo&t=abc", "bitrot: t: 'abc' is not a moment in seconds, such as 12.40"),
                    ("play=film.demo&t=-1", "bitrot: t: '-1' is not a moment in seconds, such as 12.40"),
                    ("t=5", "bitrot: t: a moment of a recording: it goes with play"),
                    ("play=film.demo&t=99", "bitrot: --at: tick 5940 is past the recording's end (900 ticks)")])


def case_seek_timing(s):
    """For tools/seek-timing: jumps in the recording $SEEK_RECORDING watched
    in the page, each timed from the control to the frame that shows it."""
    shutil.copy(os.environ["SEEK_RECORDING"], os.path.join(s.site, "seek.demo"))
    b = s.browser
    b.open(s.server.url("index.html?play=seek.demo&t=0"))
    wait_film(b, 0)
    ticks = b.evaluate("Number(document.getElementById('film-timeline').max)")
    jump = ("new Promise(function(done) { const t0 = performance.now(), shown = Module.filmShown;"
            "Module.filmShown = function(tick, ticks, speed, paused) { shown(tick, ticks, speed, paused);"
            "if (tick === %d) { Module.filmShown = shown; done(performance.now() - t0); } };"
            "Module._bitrot_watch_control(10, %d); })")
    first = b.evaluate(jump % (ticks, ticks))
    later, target = [], 0
    for _ in range(int(os.environ.get("JUMPS", "20"))):
        target = (target + ticks * 7 // 20 + 1) % (ticks + 1)
        later.append(b.evaluate(jump % (target, target)))
    later.sort()
    print("page: first jump, to the end: %.0f ms" % first)
    print("page: later jumps: median %.0f ms, max %.0f ms (%d jumps)" % (later[len(later) // 2], later[-1], len(later)))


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
    b.wait_for_line(r"^bitrot: ready$", 60)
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
    # The first recording's game ends to make way for the second.
    errors = [line for line in b.lines()
              if line.startswith("bitrot:") and line != "bitrot: the game has ended, exit status 0"]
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


def all_refused(s, cases):
    """Each address (a query) is refused with its message; every one is
    tried, and the failures named together."""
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
    all_refused(s, cases)


def case_zero_ticks(s):
    """A recording with no tick gets the replay's verdict in the page."""
    path = os.path.join(s.site, "zero.demo")
    subprocess.check_call([REPLAY, "--seed", "3", "--ticks", "0", "--record", path], stdout=subprocess.DEVNULL)
    with open(path, "rb") as f, open(os.path.join(s.site, "header.demo"), "wb") as header:
        header.write(f.read(44))
    for name in ["zero.demo", "header.demo"]:
        expected = [line for line in subprocess.check_output([REPLAY, "--verify", os.path.join(s.site, name)],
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
    verdict = subprocess.run([REPLAY, "--verify", path], capture_output=True, text=True).stdout.strip().splitlines()[-1]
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
    b.wait_for_line(r"^bitrot: ready$", 60)
    kept = kept_recordings(b)
    print("played %d ticks when the tab crashed; kept: %s" % (played, kept))
    if len(kept) != 1 or kept[0]["finished"]:
        fail("no unfinished recording kept")
    kept_ticks = (kept[0]["bytes"] - 44) // 22
    print("a killed tab lost %d ticks of %d" % (played - kept_ticks, played))
    if played - kept_ticks > 120:
        fail("more than the last second or two was lost")
    b.evaluate("document.querySelector('#kept-list button[aria-label^=\"Download\"]').click()")
    downloaded = wait_download(b, r"^bitrot: kept recording downloaded as ")
    verdict = subprocess.run([REPLAY, "--verify", downloaded], capture_output=True, text=True).stdout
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
    downloaded = wait_download(b, r"^bitrot: recording offered as ", 120)
    b.key("Escape", False)
    plays_in_sync(downloaded)


def world_of(path):
    """"world N" for a recording of a game started on world N, else "its own"."""
    data = read_bytes(path)
    version, seed = int.from_bytes(data[8:12], "little"), int.from_bytes(data[36:40], "little")
    return "world %d" % seed if version == 2 else "its own"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def world_dump(work, recording=None, world=None):
    """The world after generation (the dump at tick 0): of a recording as the
    replay plays it (which must be in sync), or of --world N."""
    out = os.path.join(work, "world-%s.dump" % (world if recording is None else os.path.basename(recording)))
    args = ["--verify", recording] if recording else ["--world", str(world), "--ticks", "0"]
    played = subprocess.run([REPLAY] + args + ["--dump", out, "--dump-at", "0"], capture_output=True, text=True)
    if played.returncode != 0 or (recording and not played.stdout.strip().splitlines()[-1].startswith("in sync")):
        fail("bitrot-replay %s: %s" % (" ".join(args), played.stdout + played.stderr))
    return read_bytes(out)


GHOST_LIGHT, GHOST_DARK = "120 175 180 220 235 255", "5 40 50 95 110 150"


def ghost_pixels(png):
    """The ghost's blue over a light picture and over a dark one."""
    return pixels(png, GHOST_LIGHT) + pixels(png, GHOST_DARK)


def case_race(s):
    """The Calm picture switch, warned of on the first visit, is kept across
    a reload and passed to the game; ?world=N&ghost=FILE races a run of world
    N, drawn in the picture; a ghost that cannot race is refused before the
    game starts."""
    b = s.browser
    ahead = os.path.join(s.work, "ahead.keys")
    with open(ahead, "w") as f:
        # A few steps ahead, then it stands there: in sight whenever the picture is taken.
        f.write("1 12 UP\n")
    ghost = os.path.join(s.site, "ghost.demo")
    subprocess.check_call([REPLAY, "--world", "5", "--ticks", "1200", "--keys", ahead, "--record", ghost],
                          stdout=subprocess.DEVNULL)
    with open(os.path.join(s.site, "damaged.demo"), "wb") as f:
        f.write(read_bytes(ghost)[:-7])
    # Whole, but a key at tick 5 is not the one played: out of sync there.
    subprocess.check_call([RECORDING_EDIT, ghost, os.path.join(s.site, "parted.demo"), "5", "keys"])
    parted = subprocess.run([REPLAY, "--verify", os.path.join(s.site, "parted.demo")], capture_output=True,
                            text=True).stdout.strip().splitlines()[-1]
    unplayable = subprocess.run([REPLAY, "--play", "damaged.demo"], cwd=s.site, capture_output=True,
                                text=True).stderr.splitlines()[0]

    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^bitrot: ready$", 60)
    if b.evaluate("document.getElementById('flash-warning').hidden"):
        fail("no warning of the flashing on the first visit")
    b.click("#calm")
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^bitrot: ready$", 60)
    if not b.evaluate("document.getElementById('calm').checked"):
        fail("Calm picture is not kept across a reload")
    if not b.evaluate("document.getElementById('flash-warning').hidden"):
        fail("the warning of the flashing again after the first visit")
    b.click("#play")
    b.wait_for_line(r"^bitrot: calm picture$", 60)
    b.wait_for_line(r"^First: ", 60)
    wait_ticks(b, 20)
    plain = os.path.join(s.work, "plain.png")
    b.canvas_png(plain)
    if ghost_pixels(plain) != 0:
        fail("%d pixels of the ghost's colour in a game with no ghost" % ghost_pixels(plain))
    b.key("Escape", True)
    b.wait_for_line(r"^bitrot: the game has ended, exit status 0$", 60)
    b.key("Escape", False)
    print("Calm picture: warned of once, kept across a reload, played calm")
    b.evaluate("localStorage.setItem('bitrot-calm', 'off')")

    b.open(s.server.url("index.html?world=5&ghost=ghost.demo"))
    b.wait_for_line(r"^bitrot: racing ghost.demo, which took no goal$", 60)
    b.wait_for_line(r"^bitrot: world 5$", 60)
    wait_ticks(b, 8)
    raced = os.path.join(s.work, "raced.png")
    b.canvas_png(raced)
    seen = ghost_pixels(raced)
    print("racing ghost.demo on world 5: %d pixels of the ghost" % seen)
    if seen < 20:
        fail("the ghost is not in the picture: %d pixels of its colour" % seen)

    # A ghost named as the recording watched beside it is kept apart from it,
    # a name that looks like an option too.
    mine = os.path.join(s.work, "mine.demo")
    subprocess.check_call([REPLAY, "--world", "5", "--ticks", "300", "--record", mine], stdout=subprocess.DEVNULL)
    for folder, source in (("mine", mine), ("theirs", ghost)):
        os.makedirs(os.path.join(s.site, folder))
        shutil.copy(source, os.path.join(s.site, folder, "-run.demo"))
    b.open(s.server.url("index.html?play=mine/-run.demo&ghost=theirs/-run.demo"))
    b.wait_for_line(r"^bitrot: racing ghost--run\.demo\.demo, which took no goal$", 60)
    verdict = b.wait_for_line(r"^(in sync|out of sync)", 300)
    if verdict != "in sync: 300 ticks":
        fail("the recording watched beside a ghost of the same name: " + verdict)
    print("a ghost named as the recording watched: kept apart, " + verdict)

    all_refused(s, [
        ("world=6&ghost=ghost.demo", "bitrot: --ghost: ghost.demo is a run of world 5, not of world 6"),
        ("world=5&ghost=damaged.demo", "bitrot: --ghost: " + unplayable[len("bitrot-replay: "):]),
        ("world=5&ghost=parted.demo", "bitrot: --ghost: parted.demo: " + parted),
        ("world=5&ghost=missing.demo", "bitrot: ghost: cannot fetch 'missing.demo': 404 File not found"),
        ("ghost=", "bitrot: ghost: no file named"),
    ])


def case_world(s):
    """?world=N plays world N, the replay's (so the desktop's); Today's world
    plays the day's, counted in UTC; the page plays the replay's recording
    of a world in sync, and its kept recordings name their world."""
    b = s.browser
    n = 4294967295
    b.open(s.server.url("index.html?world=%d&record" % n))
    b.wait_for_line(r"^bitrot: world %d$" % n, 60)
    wait_ticks(b, 30)
    if page_status(b) != "World %d" % n:
        fail("the page shows %r while playing world %d" % (page_status(b), n))
    b.key("Escape", True)
    downloaded = wait_download(b, r"^bitrot: recording offered as ", 120)
    b.key("Escape", False)
    if world_of(downloaded) != "world %d" % n:
        fail("the page's recording of world %d says %s" % (n, world_of(downloaded)))
    if world_dump(s.work, recording=downloaded) != world_dump(s.work, world=n):
        fail("the page's world %d is not the replay's" % n)
    print("?world=%d: recorded, in sync, the replay's world" % n)
    kept_list = "document.getElementById('kept-list').textContent"
    wait_until(lambda: "world %d, finished" % n in b.evaluate(kept_list), 60,
               lambda: "the kept recording does not name its world: " + b.evaluate(kept_list))

    # The day as the page counts it, in UTC (either side of a midnight passing meanwhile).
    today = int(time.time() // 86400)
    b.forget_console()
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^bitrot: ready$", 60)
    # The kept recording of the first game joins the menu once the storage
    # answers, moving the buttons: the clicks wait for it.
    wait_until(lambda: not b.evaluate("document.getElementById('kept').hidden"), 60,
               lambda: "the kept recording is not in the menu")
    b.click("#record")
    b.click("#today")
    line = b.wait_for_line(r"^bitrot: world [0-9]+$", 60)
    played = int(line.split()[-1])
    print("Today's world: world %d, the day in UTC %d" % (played, today))
    if played not in (today, today + 1):
        fail("Today's world played world %d on day %d" % (played, today))
    wait_ticks(b, 30)
    b.key("Escape", True)
    b.wait_for_line(r"^bitrot: the game has ended, exit status 0$", 60)
    b.key("Escape", False)
    # The list is drawn again once the kept copy is whole, after the game has ended.
    wait_until(lambda: "world %d, finished" % played in b.evaluate(kept_list), 60,
               lambda: "the kept recordings do not name today's world: " + b.evaluate(kept_list))

    path = os.path.join(s.site, "world.demo")
    subprocess.check_call([REPLAY, "--world", "7", "--ticks", "120", "--record", path], stdout=subprocess.DEVNULL)
    b.forget_console()
    b.open(s.server.url("index.html?play=world.demo"))
    verdict = b.wait_for_line(r"^(in sync|out of sync)", 120)
    print("the replay's world 7 in the page: " + verdict)
    if verdict != "in sync: 120 ticks":
        fail("the replay's world 7 in the page: " + verdict)


def case_sound(s):
    """The start sound is decoded from the asset's own bytes; in a game
    started by its address the browser holds it back until the player's
    first key, then it starts."""
    s.browser.close()
    b = s.browser = Browser(autoplay=False)
    b.open(s.server.url("index.html?record"))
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
    goes, in an 800 x 600 picture and on a phone's screen, alternated
    (ROUNDS rounds, 1 unless set), beside bitrot-replay's timedemo of it
    (tools/web-timedemo)."""
    keys = os.path.join(s.work, "up.txt")
    with open(keys, "w") as f:
        f.write("1 1200 UP\n")
    recording(s, "up.demo", 1200, keys)
    medians = {"800 x 600": [], "phone": []}
    for round_number in range(int(os.environ.get("ROUNDS", "1"))):
        for place in medians:
            s.browser.desktop() if place == "800 x 600" else s.browser.phone()
            s.browser.open(s.server.url("index.html?play=up.demo&timedemo"))
            s.browser.wait_for_line(r"^ticks per second", 900)
            verdict = s.browser.wait_for_line(r"^(in sync|out of sync)", 60)
            print("round %d, %s, picture in %s device pixels:" % (round_number + 1, place,
                  "x".join(map(str, fit(s.browser)["pixels"]))))
            for line in s.browser.lines():
                if re.match(r"^(frame|wasm|ticks per second)", line):
                    print("  " + line)
                    if line.startswith("frame"):
                        medians[place].append(float(line.split()[3]))
            print("  " + verdict)
            if verdict != "in sync: 1200 ticks":
                fail("the timedemo's run was not in sync: " + verdict)
    for place, values in medians.items():
        print("frame median, %s: %s; their median %.1f ms" % (place, values, sorted(values)[len(values) // 2]))
    native = subprocess.run([REPLAY, "--seed", "1", "--ticks", "1200", "--keys", keys, "--timedemo"],
                            capture_output=True, text=True).stdout
    print("bitrot-replay, on llvmpipe:")
    for line in native.splitlines():
        if re.match(r"^(renderer|frame|update|ticks per second)", line):
            print("  " + line)


def case_second_start(s):
    """Not a test: how long a second visit takes to start a game (from the
    address to the start-up line), through the service worker and past it,
    alternated (ROUNDS rounds, 5 unless set)."""
    b = s.browser
    b.call("Network.enable")
    b.open(s.server.url("index.html?stop-at=1"))
    b.evaluate("navigator.serviceWorker.ready.then(function() { return true; })")
    b.wait_for_line(r"^bitrot: stopped at tick 1$", 120)
    times = {"through the service worker": [], "past it": []}
    for _ in range(int(os.environ.get("ROUNDS", "5"))):
        for way in times:
            b.call("Network.setBypassServiceWorker", bypass=way == "past it")
            started = time.time()
            b.open(s.server.url("index.html?stop-at=1"))
            b.wait_for_line(r"^First: ", 120)
            times[way].append(1000 * (time.time() - started))
            b.wait_for_line(r"^bitrot: stopped at tick 1$", 120)
    for way, values in times.items():
        print("second start, %s: %s ms; median %.0f ms" % (
            way, " ".join("%.0f" % v for v in values), sorted(values)[len(values) // 2]))


def fit(browser):
    """How the page sits in the viewport."""
    return browser.evaluate("""(function() {
        const c = document.getElementById('canvas'), r = c.getBoundingClientRect();
        return {scrollWidth: document.documentElement.scrollWidth, scrollHeight: document.documentElement.scrollHeight,
                width: innerWidth, height: innerHeight, ratio: devicePixelRatio,
                box: [r.x, r.y, r.width, r.height], pixels: [c.width, c.height],
                pad: getComputedStyle(document.getElementById('pad-walk')).display};
    })()""")


def picture_pixels(place):
    """The canvas's pixels for its box: the screen's own where they are
    fewer than the picture's, else the picture's 800 x 600."""
    width, height = round(place["box"][2] * place["ratio"]), round(place["box"][3] * place["ratio"])
    return [width, height] if width < 800 else [800, 600]


def check_fit(place):
    """The canvas is the largest 4:3 box the page gives it, inside the
    viewport, in the pixels its box calls for; nothing scrolls."""
    print(place)
    x, y, w, h = place["box"]
    if place["scrollWidth"] > place["width"] or place["scrollHeight"] > place["height"]:
        fail("the page scrolls: %s" % place)
    if x < 0 or y < 0 or x + w > place["width"] or y + h > place["height"]:
        fail("the canvas is not inside the viewport: %s" % place)
    if abs(w * 3 / 4 - h) > 1:
        fail("the canvas is not 4:3: %s" % place)
    if place["pixels"] != picture_pixels(place):
        fail("the canvas is not drawn in %s pixels: %s" % (picture_pixels(place), place))


def case_phone(s):
    """A phone held upright, played by touch: the page fits the screen and
    scrolls nowhere; a finger on walk forward moves the view; walk forward
    and turn left held together both reach the game; the run, ended by its
    control and downloaded, plays in sync."""
    b = s.browser
    b.phone()
    b.open(s.server.url("index.html"))
    start_from_menu(b, record=True)
    place = fit(b)
    check_fit(place)
    if place["width"] != 390:
        fail("the page is not laid out at the phone's width: %s" % place)
    if place["pad"] == "none":
        fail("no touch controls on a touch screen")
    if place["box"][2] < 360:
        fail("the picture does not use the phone's width: %s" % place)
    walked_view(b, s.work, lambda: b.touch(['[aria-label="walk forward"]']), lambda: b.touch([]))
    # A phone with two device pixels to the CSS pixel: fewer than the
    # picture's across, so the canvas takes exactly the screen's.
    b.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=2, mobile=True)
    deadline = time.time() + 60
    while time.time() < deadline and fit(b)["pixels"] != [780, 584]:
        time.sleep(0.2)
    check_fit(fit(b))
    # Every tick after the fingers landed holds both: counted from then,
    # since a busy machine may play a dozen ticks while the touch is on its way.
    b.touch(['[aria-label="walk forward"]', '[aria-label="turn left"]'])
    landed = b.evaluate("Module.ticksRun")
    wait_ticks(b, landed + 60)
    b.touch([])
    b.touch(['[aria-label="end the game"]'])
    b.wait_for_line(r"^bitrot: the game has ended, exit status 0$", 60)
    b.touch([])
    b.click("#download")
    path = wait_download(b, r"^bitrot: recording downloaded as ")
    keys = recorded_keys(path)
    together = sum(1 for k in keys[landed:landed + 60] if k & (UP | LEFT) == UP | LEFT)
    print("%d ticks recorded; of the 60 after both fingers landed, %d with walk forward and turn left together"
          % (len(keys), together))
    if together < 60:
        fail("walk forward and turn left did not reach the game together")
    plays_in_sync(path)


# A gamepad of the standard mapping, plugged in and out by the test.
TEST_PAD = """
window.testPad = {id: 'test pad', index: 0, mapping: 'standard', connected: true, timestamp: 0,
  axes: [0, 0, 0, 0],
  buttons: Array.from({length: 17}, function() { return {pressed: false, touched: false, value: 0}; })};
window.testPadPlugged = false;
navigator.getGamepads = function() { return [window.testPadPlugged ? window.testPad : null, null, null, null]; };
window.plugTestPad = function(plugged) {
  window.testPadPlugged = plugged;
  const event = new Event(plugged ? 'gamepadconnected' : 'gamepaddisconnected');
  event.gamepad = window.testPad;
  window.dispatchEvent(event);
};
"""


def case_gamepad(s):
    """A gamepad moves the view; each control reaches the game as its key
    from the first tick after it changed; the stick's dead zone holds
    nothing; unplugged, the pad holds nothing."""
    b = s.browser
    b.call("Page.addScriptToEvaluateOnNewDocument", source=TEST_PAD)
    b.open(s.server.url("index.html?record"))
    b.wait_for_line(r"^First: ", 60)

    def pad(change):
        """Changes the pad between two frames; the tick it counts from."""
        return b.evaluate("(function() { %s; return Module.ticksRun; })()" % change)

    pad("plugTestPad(true)")
    walked_view(b, s.work, lambda: pad("testPad.axes[1] = -1"), lambda: None)
    # Each span: what the pad does, and the keys it holds.
    spans = [
        ("testPad.axes[1] = 0; testPad.axes[0] = 0.3", 0),
        ("testPad.axes[0] = -0.9", LEFT),
        ("testPad.axes[0] = 0; testPad.buttons[14].pressed = true; testPad.buttons[0].pressed = true", LEFT | SPACE),
        ("testPad.buttons[14].pressed = testPad.buttons[0].pressed = false; testPad.buttons[13].pressed = true; "
         "testPad.buttons[15].pressed = true", DOWN | RIGHT),
        ("testPad.buttons[13].pressed = testPad.buttons[15].pressed = false; testPad.axes[1] = 0.8", DOWN),
        ("testPad.axes[1] = -1; testPad.buttons[12].pressed = true; plugTestPad(false)", 0),
    ]
    starts = []
    for change, _ in spans:
        starts.append(pad(change))
        wait_ticks(b, starts[-1] + 30)
    end = b.evaluate("Module.ticksRun")
    b.key("Escape", True)
    path = wait_download(b, r"^bitrot: recording offered as ")
    b.key("Escape", False)
    keys = recorded_keys(path)
    failures = []
    for (change, held), first, last in zip(spans, starts, starts[1:] + [end]):
        got = set(keys[first:last])
        print("ticks %d to %d, %s: keys %s" % (first + 1, last, change, sorted(got)))
        if got != {held}:
            failures.append("%s: %s, not %d" % (change, sorted(got), held))
    if failures:
        fail("the pad's keys: " + "; ".join(failures))
    plays_in_sync(path)


def case_fullscreen(s):
    """Fullscreen from its button fills the browser's window with the
    picture in its largest 4:3 box, the rest black; Escape leaves
    fullscreen, the next ends the game; Play again starts a new one in the
    same page. No touch controls without a touch screen."""
    b = s.browser
    b.call("Emulation.setDeviceMetricsOverride", width=1024, height=672, deviceScaleFactor=1, mobile=False)
    b.open(s.server.url("index.html"))
    start_from_menu(b)
    b.evaluate("window.samePage = 'yes'")
    if fit(b)["pad"] != "none":
        fail("touch controls without a touch screen")
    b.click("#fullscreen")
    deadline = time.time() + 60
    while time.time() < deadline and fit(b)["box"] != [64, 0, 896, 672]:
        time.sleep(0.2)
    place = fit(b)
    check_fit(place)
    if b.evaluate("document.fullscreenElement && document.fullscreenElement.id") != "game":
        fail("the game is not fullscreen")
    if place["box"] != [64, 0, 896, 672]:
        fail("the picture is not the largest 4:3 box of 1024 x 672: %s" % place)
    wait_ticks(b, b.evaluate("Module.ticksRun") + 10)
    shot = os.path.join(s.work, "fullscreen.png")
    with open(shot, "wb") as f:
        f.write(base64.b64decode(b.call("Page.captureScreenshot", format="png")["data"]))
    black = "0 2 0 2 0 2"
    bars = pixels(shot, black, "64x672+0+0") + pixels(shot, black, "64x672+960+0")
    light, dark = pixels(shot, LIGHT, "896x672+64+0"), pixels(shot, DARK, "896x672+64+0")
    print("bars: %d of %d pixels black; picture: light %d dark %d" % (bars, 2 * 64 * 672, light, dark))
    if bars != 2 * 64 * 672:
        fail("the bars are not black")
    if not ((light > 250000 and dark > 5000) or (dark > 250000 and light > 5000)):
        fail("the box does not show the scene")
    b.key("Escape", True)
    b.key("Escape", False)
    deadline = time.time() + 30
    while time.time() < deadline and b.evaluate("document.fullscreenElement !== null"):
        time.sleep(0.2)
    if b.evaluate("document.fullscreenElement !== null"):
        fail("Escape did not leave fullscreen")
    played = b.evaluate("Module.ticksRun")
    wait_ticks(b, played + 30)
    if any(line.startswith("bitrot: the game has ended") for line in b.lines()):
        fail("the Escape that left fullscreen ended the game")
    b.key("Escape", True)
    b.wait_for_line(r"^bitrot: the game has ended, exit status 0$", 60)
    b.key("Escape", False)
    if b.evaluate("document.getElementById('play').textContent") != "Play again":
        fail("no Play again")
    b.forget_console()
    b.click("#play")
    b.wait_for_line(r"^First: ", 60)
    wait_ticks(b, 60)
    if b.evaluate("window.samePage") != "yes":
        fail("Play again loaded another page")


def case_file_picker(s):
    """A recording chosen through Watch a recording… is watched in sync."""
    keys = os.path.join(s.work, "keys.txt")
    with open(keys, "w") as f:
        f.write("1 150 UP\n40 90 LEFT\n100 120 SPACE\n")
    path = recording(s, "picked.demo", 150, keys)
    b = s.browser
    b.call("Page.setInterceptFileChooserDialog", enabled=True)
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^bitrot: ready$", 60)
    b.click("#watch")
    chooser = b.wait_for_event("Page.fileChooserOpened", 30)
    b.call("DOM.setFileInputFiles", files=[path], backendNodeId=chooser["backendNodeId"])
    verdict = b.wait_for_line(r"^(in sync|out of sync)", 300)
    print(verdict)
    if verdict != "in sync: 150 ticks":
        fail("the chosen recording's verdict: " + verdict)
    # Dropped: a name that looks like an option is still a file.
    dashed = os.path.join(s.work, "--best.demo")
    shutil.copy(path, dashed)
    # A file far past the largest recording (a video picked by mistake) is
    # refused from its size, before it is read.
    huge = os.path.join(s.work, "huge.demo")
    with open(huge, "wb") as f:
        f.truncate(200 << 20)
    for picked, said in [(dashed, r"^in sync: 150 ticks$"),
                         (huge, r"^bitrot: cannot play 'huge\.demo': it holds 209715200 bytes, more than the "
                                r"114048065 it may hold \(a day of play\)$")]:
        drop(b, picked)
        print("%s: %s" % (os.path.basename(picked), b.wait_for_line(said, 300)))
    # Refused before it was read: the game watching --best.demo plays on.
    if [line for line in b.lines() if line.startswith("bitrot: the game has ended")]:
        fail("the large file was read and handed to a game")


def case_keeping(s):
    """A save the browser's store refuses once is tried again: the kept copy
    of a run ended by Escape is whole, finished and byte for byte the
    download. And where the browser refuses gamepads (a permissions policy),
    the game plays on keys."""
    b = s.browser
    b.call("Page.addScriptToEvaluateOnNewDocument", source=(
        "navigator.getGamepads = function() {"
        " throw new DOMException('gamepads are not allowed here', 'SecurityError'); };"))
    b.open(s.server.url("index.html?record"))
    b.wait_for_line(r"^First: ", 60)
    b.evaluate("(function() { const append = keptRecordings.append; let saves = 0;"
               " keptRecordings.append = function() {"
               "  if (++saves === 2) return Promise.reject(new DOMException('the quota is used up', 'QuotaExceededError'));"
               "  return append.apply(this, arguments); }; })()")
    b.key("Up", True)
    wait_ticks(b, 240, 300)
    b.key("Up", False)
    b.key("Escape", True)
    downloaded = wait_download(b, r"^bitrot: recording offered as ", 120)
    b.key("Escape", False)
    refused = [line for line in b.lines() if "QuotaExceededError" in line]
    print("saves refused: %s" % refused)
    if not refused:
        fail("no save was refused: the case tried nothing")
    plays_in_sync(downloaded)
    if not any(k & UP for k in recorded_keys(downloaded)):
        fail("Up held on the keyboard reached no tick")
    kept = kept_recordings(b)
    print("kept: %s" % kept)
    with open(downloaded, "rb") as f:
        made = f.read()
    kept_bytes = bytes(b.evaluate("keptRecordings.bytes(%d).then(function(b) { return Array.from(b); })"
                                  % kept[0]["id"]))
    if len(kept) != 1 or not kept[0]["finished"] or kept_bytes != made:
        fail("the kept copy (%d bytes, finished %s) is not the recording (%d bytes)"
             % (len(kept_bytes), kept and kept[0]["finished"], len(made)))


def case_kept_after_stop(s):
    """A recording stopped short (stop-at) is kept whole and unfinished, and
    stays so when a later game, one that records nothing, ends."""
    b = s.browser
    b.open(s.server.url("index.html?record&stop-at=90"))
    b.wait_for_line(r"^bitrot: stopped at tick 90$", 120)
    made = bytes(b.evaluate("Array.from(Module.FS.readFile('/bitrot.demo'))"))

    def kept_copy():
        kept = kept_recordings(b)
        data = bytes(b.evaluate("keptRecordings.bytes(%d).then(function(b) { return Array.from(b); })"
                                % kept[0]["id"])) if len(kept) == 1 else b""
        return kept, data

    kept, data = wait_until(lambda: (copy := kept_copy())[1] == made and copy, 60,
                            lambda: "the stopped run's kept copy holds %d bytes of %d"
                            % (len(kept_copy()[1]), len(made)))
    if kept[0]["finished"]:
        fail("the stopped run is kept as finished")

    keys = os.path.join(s.work, "keys.txt")
    with open(keys, "w") as f:
        f.write("1 60 UP\n")
    drop(b, recording(s, "watched.demo", 60, keys))
    print(b.wait_for_line(r"^(in sync|out of sync)", 300))
    b.key("Escape", True)
    b.wait_for_line(r"^bitrot: the game has ended, exit status 0$", 60)
    b.key("Escape", False)
    # The page's timers run in order: a forgotten once-a-second keeping
    # would have run twice before this one.
    b.evaluate("new Promise(function(resolve) { setTimeout(resolve, 2500); })")
    kept, data = kept_copy()
    print("kept after the later game: %s, %d bytes" % (kept, len(data)))
    if len(kept) != 1 or kept[0]["finished"] or data != made:
        fail("the stopped run's kept copy changed after a later game")


def case_kept_elsewhere(s):
    """Another tab holding an older version of the recordings' database open
    keeps no game waiting: Play with Record this run starts at once, the page
    says why nothing is kept yet, and once that tab lets go the run is kept
    whole. A recording removed in another tab while it is kept gets no more
    pieces, and pieces left of a removed one go on the next tidying."""
    b = s.browser
    # Before the page's own scripts: a connection at version 1 with no
    # versionchange handler, as a tab of an older build would hold.
    b.call("Page.addScriptToEvaluateOnNewDocument", source=(
        "const olderTab = indexedDB.open('bitrot', 1);"
        "olderTab.onupgradeneeded = function() {"
        " olderTab.result.createObjectStore('recordings', {keyPath: 'id', autoIncrement: true});"
        " olderTab.result.createObjectStore('chunks'); };"
        "olderTab.onsuccess = function() { window.olderTab = olderTab.result; };"))
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^bitrot: ready$", 60)
    deadline = time.time() + 60
    while "another tab" not in page_status(b) and time.time() < deadline:
        time.sleep(0.1)
    print("before Play: " + page_status(b))
    if "another tab" not in page_status(b):
        fail("the blocked storage was not said: " + page_status(b))
    start_from_menu(b, record=True)
    print("the game started with the storage blocked")
    b.evaluate("window.olderTab.close()")
    b.key("Up", True)
    wait_ticks(b, 150, 300)
    b.key("Up", False)
    b.key("Escape", True)
    b.wait_for_line(r"^bitrot: the game has ended, exit status 0$", 120)
    b.key("Escape", False)
    b.click("#download")
    downloaded = wait_download(b, r"^bitrot: recording downloaded as ", 120)
    plays_in_sync(downloaded)
    kept = kept_recordings(b)
    with open(downloaded, "rb") as f:
        made = f.read()
    print("kept once the other tab let go: %s" % kept)
    if len(kept) != 1 or not kept[0]["finished"] or kept[0]["bytes"] != len(made):
        fail("the run was not kept whole: %s against %d bytes" % (kept, len(made)))

    # Removed elsewhere while kept: nothing more is stored for it.
    b.forget_console()
    b.click("#play")
    b.wait_for_line(r"^First: ", 60)
    deadline = time.time() + 60
    while time.time() < deadline:
        growing = [k for k in kept_recordings(b) if k["id"] != kept[0]["id"] and k["bytes"] > 0]
        if growing:
            break
        time.sleep(0.2)
    else:
        fail("the second run was never kept")
    gone = growing[0]["id"]
    b.evaluate("keptRecordings.remove(%d)" % gone)
    b.wait_for_line(r"^bitrot: the kept recording was removed; this run is no longer kept$", 30)
    wait_ticks(b, b.evaluate("Module.ticksRun") + 120, 120)
    left = b.evaluate("keptRecordings.bytes(%d).then(function(b) { return b.length; })" % gone)
    print("bytes stored for the removed recording: %d" % left)
    if left != 0:
        fail("%d bytes were stored for a recording removed elsewhere" % left)
    # A piece left of a recording removed elsewhere goes on the next tidying.
    b.evaluate("new Promise(function(resolve) { const r = indexedDB.open('bitrot', 2); r.onsuccess = function() {"
               " const t = r.result.transaction('chunks', 'readwrite');"
               " t.objectStore('chunks').put(new Uint8Array(22), [424242, 0]);"
               " t.oncomplete = function() { r.result.close(); resolve(); }; }; })")
    stray = b.evaluate("keptRecordings.tidy().then(function() { return keptRecordings.bytes(424242); })"
                       ".then(function(b) { return b.length; })")
    if stray != 0:
        fail("a stray piece outlived the tidying")


def case_kept_when_hidden(s):
    """Hidden (a phone's browser may drop a hidden tab at any moment) or
    left, the page keeps at once what the game has recorded so far."""
    b = s.browser
    # Only those moments keep here: the once-a-second keeping never runs.
    b.call("Page.addScriptToEvaluateOnNewDocument", source="window.setInterval = function() { return 0; };")
    b.open(s.server.url("index.html?record"))
    b.wait_for_line(r"^First: ", 60)
    for event, target in [("visibilitychange", "document"), ("pagehide", "window")]:
        wait_ticks(b, b.evaluate("Module.ticksRun") + 60, 300)
        recorded = b.evaluate("Module.FS.stat('/bitrot.demo').size")
        b.evaluate("Object.defineProperty(document, 'visibilityState', {value: 'hidden', configurable: true});"
                   "%s.dispatchEvent(new Event('%s'))" % (target, event))
        deadline, kept = time.time() + 30, 0
        while time.time() < deadline:
            kept = sum(k["bytes"] for k in kept_recordings(b))
            if kept >= recorded:
                break
            time.sleep(0.2)
        print("%s: %d bytes recorded, %d kept" % (event, recorded, kept))
        if kept < recorded:
            fail("%s did not keep what was recorded" % event)
    b.key("Escape", True)
    wait_download(b, r"^bitrot: recording offered as ", 120)
    finished = [k["finished"] for k in kept_recordings(b)]
    if finished != [True]:
        fail("the run ended by Escape is not listed as finished: %s" % finished)


def seal(site):
    """Writes a changed site's pages and service worker, as the build does."""
    source = os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(site, "index.html")) as f:
        version = re.search(r"<title>bitrot (.*)</title>", f.read()).group(1)
    subprocess.check_call(["cmake", "-DSITE=" + site, "-DSOURCE=" + os.path.join(source, "web"),
                           "-DVERSION=" + version, "-P", os.path.join(source, "cmake", "SealSite.cmake")])


def case_one_build(s):
    """A page runs the files of its own build only: a build published while
    it loads, or between load and Play, is never run beside it, and a
    mixed site is never kept for offline play."""
    b = s.browser
    # Another build: its WebAssembly works as well, but is another file.
    other = os.path.join(s.work, "other-build")
    shutil.copytree(s.site, other)
    with open(os.path.join(other, "bitrot.wasm"), "ab") as f:
        f.write(b"\x00\x07\x05buildB")
    seal(other)
    first = os.path.join(s.work, "first-build")
    shutil.copytree(s.site, first)

    def publish(build, names):
        """Uploads these files of a build over the site's. A static host
        tells a changed file by its time in whole seconds, and this test
        publishes faster than that: a file is dated at least a second past
        the one it replaces, else the browser's copy is "not modified"."""
        for name in names:
            target = os.path.join(s.site, name)
            published = max(time.time(), os.stat(target).st_mtime + 1)
            shutil.copyfile(os.path.join(build, name), target)
            os.utime(target, (published, published))

    # The page and its scripts of the first build, the WebAssembly of the
    # next: refused, never run; nor is such a site kept for offline play.
    publish(other, ["bitrot.wasm"])
    # Dated an hour back, as an upload that keeps the build's file times
    # leaves it: a browser may then reuse its copy for a tenth of that age
    # without asking, unless the page asks each time.
    built = time.time() - 3600
    os.utime(os.path.join(s.site, "bitrot.wasm"), (built, built))
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^bitrot: ready$", 60)
    b.click("#play")
    ends_refused(b, "bitrot: the game cannot be loaded: this page is of another version of the game than "
                    "the one now served: reload the page")
    print("a WebAssembly of another build: refused")
    b.wait_for_line(r"^bitrot: this build was not kept for playing offline this time$", 120)
    if b.evaluate("caches.keys()") != []:
        fail("a mixed site was kept: %s" % b.evaluate("caches.keys()"))
    print("the mixed site was not kept")

    # Published between load and Play: the page plays its own build.
    publish(first, ["bitrot.wasm"])
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^bitrot: ready$", 60)
    b.evaluate("compiled.then(function() { return true; })")
    publish(other, os.listdir(other))
    start_from_menu(b)
    print("published after the page loaded: the page's own build plays")


def case_offline(s):
    """After one visit the page starts with no server; a new build served
    is played at once, and is the one kept."""
    b = s.browser

    def kept_builds():
        return b.evaluate("caches.keys()")

    def build_of(site):
        with open(os.path.join(site, "sw.js")) as f:
            return "bitrot-" + re.search(r"const build = '([0-9a-f]+)'", f.read()).group(1)

    def until_kept(build):
        deadline = time.time() + 120
        while time.time() < deadline and kept_builds() != [build]:
            time.sleep(0.2)
        print("kept: %s" % kept_builds())
        if kept_builds() != [build]:
            fail("the build kept is not %s" % build)

    b.open(s.server.url("index.html"))
    b.evaluate("navigator.serviceWorker.ready.then(function() { return true; })")
    until_kept(build_of(s.site))
    port = s.server.port
    s.server.close()
    b.open(s.server.url("index.html"))
    start_from_menu(b)
    print("started with the server stopped")

    # A new build: a page script that says so, and its own service worker.
    new_site = os.path.join(s.work, "new-site")
    shutil.copytree(s.site, new_site)
    with open(os.path.join(new_site, "controls.js"), "a") as f:
        f.write("console.log('bitrot: the new build');\n")
    seal(new_site)
    s.server = Server(new_site, port)
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^bitrot: the new build$", 60)
    until_kept(build_of(new_site))
    s.server.close()
    b.open(s.server.url("index.html"))
    b.wait_for_line(r"^bitrot: the new build$", 60)
    start_from_menu(b)
    print("the new build started with the server stopped")


session = Session()
try:
    globals()["case_" + CASE](session)
finally:
    session.close()
print("PASS: " + CASE)
