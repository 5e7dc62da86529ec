"""Drives the web page in Debian's headless Chromium (WebGL 2 on SwiftShader)
through the DevTools protocol, as a player would: keys, screenshots of the
canvas, what reaches the console, downloads."""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

import websocket


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """Serves a folder on 127.0.0.1 as any static web host would."""

    def __init__(self, folder, port=None):
        """port: the one a server stopped before had, to serve the same site
        (an origin is its port too)."""
        self.port = port or free_port()
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", str(self.port), "--directory", folder],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                urllib.request.urlopen(self.url(""), timeout=1)
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the web server did not start")

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def close(self):
        self.process.kill()
        self.process.wait()


# DevTools key descriptions: key, code and the Windows virtual key code.
KEYS = {
    "Up": ("ArrowUp", "ArrowUp", 38), "Down": ("ArrowDown", "ArrowDown", 40),
    "Left": ("ArrowLeft", "ArrowLeft", 37), "Right": ("ArrowRight", "ArrowRight", 39),
    "Space": (" ", "Space", 32), "Escape": ("Escape", "Escape", 27),
    # Watching's controls.
    "Home": ("Home", "Home", 36), "End": ("End", "End", 35), "Comma": (",", "Comma", 188),
    "Period": (".", "Period", 190), "Less": ("<", "Comma", 188), "5": ("5", "Digit5", 53), "k": ("k", "KeyK", 75),
}


class Browser:
    """autoplay: sound may start before the player's first key or click, as
    the tests but no browser's default allows."""

    def __init__(self, autoplay=True):
        self.profile = tempfile.mkdtemp(prefix="bitrot-chromium-")
        self.events = []
        self.downloads = os.path.join(self.profile, "downloads")
        os.makedirs(self.downloads)
        port = free_port()
        self.process = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
             "--remote-debugging-port=%d" % port, "--user-data-dir=" + self.profile, "--no-first-run",
             "--mute-audio", "about:blank"] + (["--autoplay-policy=no-user-gesture-required"] if autoplay else []),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        target = None
        while time.time() < deadline and target is None:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/json" % port, timeout=1) as r:
                    pages = [t for t in json.load(r) if t["type"] == "page"]
                    target = pages[0] if pages else None
            except OSError:
                time.sleep(0.2)
        if target is None:
            raise RuntimeError("Chromium did not start")
        # No time limit on reading: a page may say nothing for minutes on a
        # loaded machine, and a read that timed out would end the reader.
        self.socket = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=None)
        self.next_id = 0
        self.console = []
        self.crashed = False
        # The page has crashed and nothing has been opened since: it answers nothing.
        self.page_gone = False
        self.lock = threading.Lock()
        self.replies = {}
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.call("Runtime.enable")
        self.call("Page.enable")
        self.call("Inspector.enable")
        self.desktop()
        self.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=self.downloads)

    def desktop(self):
        """A desktop window whose picture is 800 x 600 pixels: the page's bar
        and status line above it take 72."""
        self.call("Emulation.setTouchEmulationEnabled", enabled=False)
        self.call("Emulation.setDeviceMetricsOverride", width=800, height=600 + 72, deviceScaleFactor=1, mobile=False)

    def phone(self):
        """A phone held upright: 390 x 844 CSS pixels, three device pixels
        each, a touch screen."""
        self.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=3, mobile=True)
        self.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)

    def _read(self):
        while True:
            try:
                message = json.loads(self.socket.recv())
            except Exception:
                return
            if "id" in message:
                with self.lock:
                    self.replies[message["id"]] = message
            elif message.get("method") == "Inspector.targetCrashed":
                with self.lock:
                    self.crashed = True
            elif message.get("method") == "Runtime.consoleAPICalled":
                text = " ".join(str(a.get("value", a.get("description", ""))) for a in message["params"]["args"])
                with self.lock:
                    self.console.append(text)
            elif "method" in message:
                with self.lock:
                    self.events.append(message)

    def wait_for_event(self, method, seconds):
        """The parameters of the next event of that kind."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            with self.lock:
                for event in self.events:
                    if event["method"] == method:
                        self.events.remove(event)
                        return event.get("params", {})
            time.sleep(0.05)
        raise AssertionError("no %s event within %d s" % (method, seconds))

    def send(self, method, **params):
        """Sends a command without waiting for its reply; its id."""
        with self.lock:
            self.next_id += 1
            call_id = self.next_id
        self.socket.send(json.dumps({"id": call_id, "method": method, "params": params}))
        return call_id

    def call(self, method, **params):
        call_id = self.send(method, **params)
        # Generous: a loaded machine may take minutes to commit a navigation.
        deadline = time.time() + 600
        while time.time() < deadline:
            with self.lock:
                if call_id in self.replies:
                    reply = self.replies.pop(call_id)
                    if "error" in reply:
                        raise RuntimeError("%s: %s" % (method, reply["error"]))
                    return reply.get("result", {})
            time.sleep(0.005)
        raise RuntimeError(method + ": no reply")

    def open(self, url):
        if not self.page_gone:
            self.settle()
        self.forget_console()
        self.call("Page.navigate", url=url)
        self.page_gone = False

    def settle(self):
        """Waits until the page being left has its kept recordings' database
        open. Chromium may freeze a page left in the middle of creating it
        into its back/forward cache, and that creation, unfinished, then
        holds up every later page's database in the browser: a player never
        leaves a page that fast, the test's refused addresses do."""
        try:
            self.evaluate("typeof keptRecordings === 'undefined' || "
                          "keptRecordings.list().then(function() { return true; }, function() { return true; })")
        except RuntimeError:
            # No page to leave.
            pass

    def forget_console(self):
        """From here on, lines only of what the page says next (a page that
        goes to another address by itself keeps the console)."""
        with self.lock:
            self.console = []

    def lines(self):
        with self.lock:
            return list(self.console)

    def wait_for_line(self, pattern, seconds):
        import re
        deadline = time.time() + seconds
        while time.time() < deadline:
            for line in self.lines():
                if re.search(pattern, line):
                    return line
            time.sleep(0.05)
        raise AssertionError("no console line matching %r within %d s; the console said:\n%s"
                             % (pattern, seconds, "\n".join(self.lines())))

    def crash(self):
        """Crashes the page's renderer, as a tab that runs out of memory or
        meets a fault in the browser ends."""
        # The renderer is gone before it could answer: wait for the crash.
        self.send("Page.crash")
        deadline = time.time() + 30
        while time.time() < deadline:
            with self.lock:
                if self.crashed:
                    self.crashed = False
                    self.page_gone = True
                    return
            time.sleep(0.05)
        raise AssertionError("the page did not crash")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def key(self, name, down):
        key, code, vk = KEYS[name]
        event = {"type": "keyDown" if down else "keyUp", "key": key, "code": code, "windowsVirtualKeyCode": vk}
        if down and key == " ":
            event["text"] = " "
        self.call("Input.dispatchKeyEvent", **event)

    def box(self, selector):
        """An element's box on the page: x, y, width, height."""
        return self.evaluate("(function(){const r=document.querySelector(%s).getBoundingClientRect();"
                             "return [r.x, r.y, r.width, r.height];})()" % json.dumps(selector))

    def click(self, selector):
        """A click in the middle of an element, as a player's: it counts as
        the player's gesture."""
        x, y, w, h = self.box(selector)
        for kind in ["mousePressed", "mouseReleased"]:
            self.call("Input.dispatchMouseEvent", type=kind, x=x + w / 2, y=y + h / 2, button="left", clickCount=1)

    def touch(self, selectors):
        """Fingers on the middles of these elements, all at once (none lifts
        them all)."""
        points = []
        for number, selector in enumerate(selectors):
            x, y, w, h = self.box(selector)
            points.append({"x": x + w / 2, "y": y + h / 2, "id": number})
        self.call("Input.dispatchTouchEvent", type="touchStart" if points else "touchEnd", touchPoints=points)

    def canvas_png(self, path):
        """The canvas's pixels as the page shows them."""
        box = self.box("#canvas")
        shot = self.call("Page.captureScreenshot", format="png",
                         clip={"x": box[0], "y": box[1], "width": box[2], "height": box[3], "scale": 1})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def close(self):
        try:
            self.socket.close()
        finally:
            self.process.kill()
            self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)
