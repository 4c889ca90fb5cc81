// The BBS's terminal page: an 80 by 25 xterm.js screen on the BBS's
// WebSocket (/ws on this same host), whose binary messages carry a telnet
// stream both ways. The page answers the BBS's telnet options, tells its
// window size (80 by 25) when asked, and sends what the caller types as
// UTF-8; the BBS sends UTF-8 too, its box lines and PC characters
// included, which xterm.js draws itself.
"use strict";

(function () {
  const COLS = 80;
  const ROWS = 25;
  const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  const BINARY = 0, ECHO = 1, SGA = 3, NAWS = 31;
  // What the page does: the options it lets the BBS use, and its own.
  const THEIRS = new Set([BINARY, ECHO, SGA]);
  const OURS = new Set([BINARY, SGA, NAWS]);

  // The PC's sixteen colours.
  const theme = {
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55", brightYellow: "#ffff55",
    brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff", brightWhite: "#ffffff",
  };

  function fontSize() {
    const byWidth = (window.innerWidth - 16) / (COLS * 0.6);
    const byHeight = (window.innerHeight - 40) / (ROWS * 1.2);
    return Math.max(10, Math.min(32, Math.floor(Math.min(byWidth, byHeight))));
  }

  const term = new Terminal({
    cols: COLS,
    rows: ROWS,
    scrollback: 0,
    fontSize: fontSize(),
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    customGlyphs: true,
    drawBoldTextInBrightColors: true,
    theme: theme,
  });
  term.open(document.getElementById("screen"));
  term.focus();
  window.addEventListener("resize", () => { term.options.fontSize = fontSize(); });

  const status = document.getElementById("status");
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws";
  const ws = new WebSocket(url, ["telnet"]);
  ws.binaryType = "arraybuffer";

  // The options in force each way, and the page's own offers not yet answered.
  const agreed = { theirs: new Set(), ours: new Set() };
  const offered = new Set();
  function send(bytes) {
    if (ws.readyState === WebSocket.OPEN) ws.send(new Uint8Array(bytes));
  }
  function sendWindowSize() {
    send([IAC, SB, NAWS, 0, COLS, 0, ROWS, IAC, SE]);
  }
  function offer(option) {
    offered.add(option);
    send([IAC, WILL, option]);
  }
  // A request that changes nothing, or answers the page's own offer, is
  // not answered, so that no two ends ever loop.
  function negotiate(command, option) {
    if (command === WILL || command === WONT) {
      const yes = command === WILL && THEIRS.has(option);
      if (yes === agreed.theirs.has(option)) {
        if (!yes && command === WILL) send([IAC, DONT, option]);
        return;
      }
      if (yes) agreed.theirs.add(option); else agreed.theirs.delete(option);
      send([IAC, yes ? DO : DONT, option]);
      return;
    }
    const yes = command === DO && OURS.has(option);
    const answering = offered.delete(option);
    if (yes === agreed.ours.has(option)) {
      if (!yes && command === DO) send([IAC, WONT, option]);
      return;
    }
    if (yes) agreed.ours.add(option); else agreed.ours.delete(option);
    if (!answering) send([IAC, yes ? WILL : WONT, option]);
    if (yes && option === NAWS) sendWindowSize();
  }

  // The telnet stream: data goes to the screen, commands are answered,
  // subnegotiations skipped. A command cut between two messages waits.
  let state = "data";
  let command = 0;
  function receive(bytes) {
    const data = [];
    for (const b of bytes) {
      switch (state) {
        case "data":
          if (b === IAC) state = "iac"; else data.push(b);
          break;
        case "iac":
          if (b === IAC) { data.push(b); state = "data"; }
          else if (b >= WILL && b <= DONT) { command = b; state = "option"; }
          else if (b === SB) state = "sb";
          else state = "data";
          break;
        case "option":
          negotiate(command, b);
          state = "data";
          break;
        case "sb":
          if (b === IAC) state = "sb-iac";
          break;
        case "sb-iac":
          state = b === SE ? "data" : "sb";
          break;
      }
    }
    if (data.length) {
      const bytes = new Uint8Array(data);
      term.write(bytes);
      keep(decoder.decode(bytes, { stream: true }));
    }
  }

  // The last of what the BBS showed, as text, for whoever drives the page
  // from outside (the tests): what a screen cleared at once still shows.
  const KEPT = 65536;
  const decoder = new TextDecoder();
  let kept = "";
  let shown = 0;
  function keep(text) {
    kept += text;
    shown += text.length;
    if (kept.length > 2 * KEPT) kept = kept.slice(kept.length - KEPT);
  }

  const encoder = new TextEncoder();
  term.onData((text) => {
    const bytes = encoder.encode(text);
    // Large pastes go in pieces the BBS takes.
    for (let at = 0; at < bytes.length; at += 4096) send(bytes.subarray(at, at + 4096));
  });

  ws.addEventListener("open", () => {
    status.textContent = "Connected.";
    offer(NAWS);
  });
  ws.addEventListener("message", (event) => receive(new Uint8Array(event.data)));
  ws.addEventListener("close", () => {
    status.textContent = "The call is over. Reload the page to call again.";
    term.options.disableStdin = true;
  });

  // For whoever drives the page from outside (the tests): the screen's
  // text, and what was shown after the first `from` characters.
  window.corvane = {
    term: term,
    socket: ws,
    since: (from) => {
      const start = shown - kept.length;
      return { text: kept.slice(Math.max(0, from - start)), shown: shown };
    },
    screenText: () => {
      const buffer = term.buffer.active;
      const rows = [];
      for (let y = 0; y < buffer.length; ++y) {
        const line = buffer.getLine(y);
        rows.push(line ? line.translateToString(true) : "");
      }
      return rows.join("\n");
    },
  };
})();
