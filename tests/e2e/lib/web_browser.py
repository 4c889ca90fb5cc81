"""Drives headless Chromium (Debian's) over its debugging socket to the
BBS's web page, as a caller would use it: registers at the BBS front,
opens the door host's menu (its box lines checked on the screen and
photographed), plays the echo door, and goes back to the BBS menu. Every
resource the page loaded must have come from the BBS's own address.

    web_browser.py URL SCREENSHOT NAME

prints each step and "PASS", or "FAIL: why" and exits 1."""

import base64
import re
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import ws_client  # noqa: E402

STEP_SECONDS = 20


class Fail(Exception):
    pass


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="corvane-chromium.")
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-default-apps", "--disable-extensions", "--mute-audio", "--hide-scrollbars",
             "--window-size=1100,800", "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             "--user-data-dir=" + self.profile, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        end = time.time() + STEP_SECONDS
        while not (os.path.exists(port_file) and len(open(port_file).read().split("\n")) >= 2):
            if time.time() > end or self.process.poll() is not None:
                raise Fail("Chromium did not open its debugging port")
            time.sleep(0.05)
        port, path = open(port_file).read().split("\n")[:2]
        self.ws = ws_client.WebSocket("127.0.0.1", int(port), path=path, timeout=STEP_SECONDS)
        self.next_id = 0
        self.events = []
        self.session = None

    def call(self, method, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            message["sessionId"] = self.session
        self.ws.send(json.dumps(message).encode(), ws_client.TEXT)
        while True:
            _, data = self.ws.read_message()
            reply = json.loads(data)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise Fail(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def open_page(self):
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Network.enable")
        self.call("Page.enable")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            return None
        return result["result"].get("value")

    def close(self):
        try:
            self.ws.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)


def screen(b):
    return b.evaluate("window.corvane ? window.corvane.screenText() : ''") or ""


def wait_screen(b, text, what):
    end = time.time() + STEP_SECONDS
    while True:
        shown = screen(b)
        if text in shown:
            return shown
        if time.time() > end:
            raise Fail(f"no \"{text}\" on the screen ({what}); the screen:\n{shown}")
        time.sleep(0.05)


ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
read_to = 0  # how much of what the page showed the test has read


def see(b, text, what):
    """Waits until the page has shown `text` (colour changes within it left
    out) since what was last seen; what was shown after it is kept for the
    next wait."""
    global read_to
    end = time.time() + STEP_SECONDS
    while True:
        got = b.evaluate(f"window.corvane ? window.corvane.since({read_to}) : null")
        if got:
            raw = got["text"]
            plain, where = "", []
            at = 0
            for m in ESCAPE.finditer(raw):
                for i in range(at, m.start()):
                    plain += raw[i]
                    where.append(i)
                at = m.end()
            for i in range(at, len(raw)):
                plain += raw[i]
                where.append(i)
            found = plain.find(text)
            if found >= 0:
                read_to = got["shown"] - len(raw) + where[found + len(text) - 1] + 1
                return
        if time.time() > end:
            raise Fail(f"the page did not show \"{text}\" ({what}); the screen:\n{screen(b)}")
        time.sleep(0.05)


def type_keys(b, keys):
    """Each key as the keyboard sends it to the page's terminal."""
    for k in keys:
        if k == "\r":
            key = {"key": "Enter", "code": "Enter", "windowsVirtualKeyCode": 13, "text": "\r"}
        else:
            key = {"key": k, "text": k, "windowsVirtualKeyCode": ord(k.upper()) if k.isalpha() else ord(k)}
        b.call("Input.dispatchKeyEvent", type="keyDown", **key)
        b.call("Input.dispatchKeyEvent", type="keyUp", **{n: v for n, v in key.items() if n != "text"})


def road(b, url, shot, name):
    b.open_page()
    b.call("Page.navigate", url=url)
    see(b, "Name: ", "the BBS front's first prompt")
    print("the page called the BBS", flush=True)
    type_keys(b, name + "\r")
    see(b, "(Y/N)? ", "the offer to register")
    type_keys(b, "y")
    for prompt, answer in [("Choose a password: ", "webpass1\r"), ("The password again: ", "webpass1\r"),
                           ("Real name: ", name + "\r"), ("City: ", "Springfield\r"), ("State: ", "IL\r"),
                           ("(MM/DD/YYYY): ", "07/04/1990\r"), ("Phone number: ", "555-0100\r"),
                           ("ANSI graphics (Y/N)? ", "y")]:
        see(b, prompt, "registration")
        type_keys(b, answer)
    see(b, "Command? ", "the BBS menu after registering")
    print("registered", flush=True)

    type_keys(b, "D")
    see(b, "Welcome to the Corvane door host.", "the host's news")
    see(b, "Press the any key to continue", "the key prompt after the news")
    type_keys(b, " ")
    see(b, "C O R V A N E   D O O R   G A M E S", "the host's menu screen")
    # The box as the host draws it, in its own characters.
    top = "\u2554" + "\u2550" * 60 + "\u2557"
    bottom = "\u255a" + "\u2550" * 60 + "\u255d"
    shown = wait_screen(b, bottom, "the bottom of the menu's box")
    for want in (top, "\u2551           C O R V A N E   D O O R   G A M E S              \u2551",
                 "\u2560" + "\u2550" * 60 + "\u2563"):
        if want not in shown:
            raise Fail(f"the menu screen lacks {want!r}:\n{shown}")
    picture = b.call("Page.captureScreenshot", format="png")["data"]
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    with open(shot, "wb") as f:
        f.write(base64.b64decode(picture))
    print(f"the host's menu with its box, photographed in {shot}", flush=True)
    see(b, "Press the any key to continue", "the key prompt after the menu")
    type_keys(b, " ")
    see(b, "[Command Q=Quit", "the host's command prompt")

    type_keys(b, "k\r")
    see(b, "Key Echo ready", "the echo door")
    type_keys(b, "hi")
    see(b, "<68><69>", "the echo door's answer")
    type_keys(b, "q")
    see(b, "Key Echo done", "the echo door's end")
    see(b, "Press the any key to continue", "the menu after the door")
    type_keys(b, " ")
    see(b, "[Command Q=Quit", "the host's prompt after the door")
    print("played the echo door", flush=True)
    type_keys(b, "Q\r")
    see(b, "Command? ", "the BBS menu after the host")
    print("back at the BBS menu", flush=True)

    # What the page loaded: its own address alone.
    origin = url.split("/")[2]
    loaded = [e["params"]["request"]["url"] for e in b.events if e.get("method") == "Network.requestWillBeSent"]
    loaded += [e["params"]["url"] for e in b.events if e.get("method") == "Network.webSocketCreated"]
    if not any(u.startswith("ws://" + origin + "/ws") for u in loaded):
        raise Fail(f"the page's WebSocket was not seen among {loaded}")
    strangers = [u for u in loaded if not u.startswith("data:") and u.split("/")[2] != origin]
    if strangers:
        raise Fail(f"the page loaded from elsewhere: {strangers}")
    print(f"{len(loaded)} resources, all from {origin}", flush=True)


def main():
    url, shot, name = sys.argv[1:4]
    b = None
    try:
        b = Browser()
        road(b, url, shot, name)
    except (Fail, ws_client.Closed, OSError) as e:
        print(f"FAIL: {e}", flush=True)
        return 1
    finally:
        if b:
            b.close()
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
