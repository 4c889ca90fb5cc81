// Callers from a web page (--web ADDR:PORT): a thread of its own serves
// the BBS's terminal page (its files in one folder, --web-root) and, at
// /ws, the WebSocket whose binary frames carry the caller's telnet stream;
// with --web-cert and --web-key all of it over TLS (https and wss).
//
// The gateway hands each WebSocket to the kernel as one end of a socket
// pair, which the kernel takes like an accepted telnet connection from the
// browser's address (caller_take_web): the per-address limit, the login
// deadline and the login penalties hold as for telnet, and the line's
// telnet, character set and front are the same code. What the kernel
// writes goes out in binary frames; when it closes its end the WebSocket
// is closed, and when the browser goes the kernel sees a hang-up.
//
// The loop's one contact is web_poll: a descriptor that is readable while
// calls wait to be taken. Refused requests and WebSockets (bad paths, no
// Upgrade, heads over 8 KiB or slower than 10 s, text frames, oversized or
// broken frames, a full gateway) are logged one line per source a minute,
// and the rest counted.
#pragma once
#include <string>
#include <vector>

#include "kernel/lines/watch_set.h"

namespace kernel {

struct WebOptions {
  std::string address;  // ADDR:PORT, or fd:N
  std::string root;     // the page's folder
  std::string cert;     // PEM files; both or neither
  std::string key;
};

// Opens the listener (logged "web listening on ADDR:PORT"), reads the
// certificate and key, and starts the thread; false with `error`.
bool web_start(const WebOptions& options, std::string& error);
// From now on no new connection is taken (shutdown); calls on go on.
void web_close_listener();
// Ends the thread and every connection it holds.
void web_stop();
// The calls the gateway has for the kernel.
void web_poll(std::vector<PollEntry>& entries);

}  // namespace kernel
