/*
 * Serves a browser terminal page and its WebSocket calls on one thread, driven by a poll loop over
 * the listener, the browsers' sockets and the lines to the kernel. A connection moves one way
 * through its steps: the TLS handshake if there is one, the request head, then either an answer or
 * a WebSocket, and last a linger before the close. A call reaches the kernel's loop as one end of
 * a socket pair, queued under a mutex and announced by an eventfd; from then on the bytes pass
 * between WebSocket and pair, each side held back when the other is slow. Only the gateway's
 * thread touches the connections; other threads set an atomic flag and wake it.
 */
#include "kernel/callers/web_gateway.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/base/log.h"
#include "kernel/callers/caller_port.h"
#include "kernel/callers/sources.h"
#include "kernel/callers/web_http.h"
#include "kernel/callers/web_socket.h"
#include "platform/fd.h"
#include "platform/log_throttle.h"

namespace kernel {
namespace {

constexpr int64_t HEAD_MS = 10000;         // from the connect to the whole request head (TLS included)
constexpr int64_t LINGER_MS = 2000;        // for the browser to read the last bytes before the close
constexpr size_t MAX_CONNECTIONS = 1000;   // at once, of every kind; more are answered 503 and closed
constexpr size_t MAX_MESSAGE = 64 * 1024;  // the largest message a browser may send
// Checked before each read, not after, so a buffer can pass it by what one read adds.
constexpr size_t HIGH_WATER = 256 * 1024;  // bytes held for one side before the other is no longer read
// A file is read whole into memory before it is sent; a larger one is answered 404.
constexpr size_t MAX_FILE = 8 * 1024 * 1024;
constexpr size_t READ_SIZE = 16 * 1024;

// The steady clock: deadlines don't move when the system's time is set.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One line a minute per source of what the gateway refuses; the rest
// counted, and the count logged when the minute is over.
platform::LogThrottle refusals(1, 60, 40);
// Looked at and set by the gateway's thread alone, as is the throttle, so neither needs a lock.
int64_t next_report = 0;

void refused(const std::string& source, const std::string& peer, const std::string& what) {
  platform::LogThrottle::Verdict v = refusals.admit(source, now_ms() / 1000);
  // The count left from an earlier minute is logged before the new refusal, so the log keeps its
  // order.
  if (v.left_out > 0)
    log_kernel("web: %llu more refusal%s for %s left out of the log", static_cast<unsigned long long>(v.left_out),
               v.left_out == 1 ? "" : "s", source.c_str());
  if (v.write)
    log_kernel("web: %s from %s refused: %s", peer.empty() ? "a connection" : "a request", peer.c_str(), what.c_str());
}

// Reports sources that have gone quiet, whose count no further refusal would bring out. Runs on
// each turn of the loop but does its work once a second at most; run() keeps its wait to a second
// while a count is pending.
void report_left_out() {
  int64_t now = now_ms();
  if (now < next_report || refusals.pending() == 0) return;
  next_report = now + 1000;
  for (const auto& [source, n] : refusals.expired(now / 1000))
    log_kernel("web: %llu more refusal%s for %s left out of the log", static_cast<unsigned long long>(n),
               n == 1 ? "" : "s", source.c_str());
}

// A call on its way to the kernel. The descriptor is a bare number with no owner to close it, so
// whoever takes the entry off the queue must see to it; web_stop closes those still waiting.
struct Handoff {
  int fd;
  std::string peer;
  std::string source;
};

// One browser's connection. It lives in a list, so pointers to it stay good while others come and
// go, and it is removed only at the end of a loop turn, once `done` is set.
struct Conn {
  enum class Step { tls, head, answer, websocket, linger } step = Step::head;
  platform::Fd sock;
  platform::Fd line;  // the gateway's end of the pair the kernel reads, once a WebSocket
  SSL* ssl = nullptr;
  // TLS may need to write in order to read, or the reverse, so what to poll for can't be told from
  // the step alone.
  bool ssl_wants_write = false;
  std::string peer;
  std::string source;
  std::string in;   // the request head as it comes
  std::string out;  // the answer to write (before the WebSocket)
  std::unique_ptr<WebSocketSession> ws;
  std::string to_line;  // the browser's stream for the kernel
  // In now_ms() time; 0 means no limit, as for a WebSocket.
  int64_t deadline = 0;
  bool done = false;
  short sock_events = 0;  // what the last poll said of each
  short line_events = 0;

  // Runs before the members are destroyed, so the TLS state goes while its socket is still open.
  // SSL_free leaves a descriptor given by SSL_set_fd open; `sock` closes it.
  ~Conn() {
    if (ssl) SSL_free(ssl);
  }
};

struct Gateway {
  platform::Fd listener;
  platform::Fd root;      // the page's folder
  platform::Fd wake;      // eventfd: stop, or the listener to close
  // Kept apart from `wake` because the two are read by different threads: this one by the kernel's
  // loop, `wake` by the gateway's.
  platform::Fd handoffs;  // eventfd: calls for the kernel
  SSL_CTX* tls = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> close_listener{false};
  std::mutex mu;
  std::vector<Handoff> waiting;  // under mu
  // The gateway thread's own, so used without the mutex.
  std::list<Conn> conns;
};

Gateway* gateway = nullptr;

// Reads from the browser: >0 bytes, 0 the end, -1 nothing now, -2 failed.
ssize_t conn_read(Conn& c, uint8_t* buf, size_t n) {
  if (!c.ssl) {
    ssize_t r = recv(c.sock.get(), buf, n, MSG_DONTWAIT);
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
    return r;
  }
  int r = SSL_read(c.ssl, buf, static_cast<int>(n));
  if (r > 0) return r;
  int e = SSL_get_error(c.ssl, r);
  if (e == SSL_ERROR_WANT_READ) return -1;
  if (e == SSL_ERROR_WANT_WRITE) {
    c.ssl_wants_write = true;
    return -1;
  }
  // Only a proper TLS close counts as the end; a connection cut off without one is a failure.
  // Callers treat both as the browser being gone.
  return e == SSL_ERROR_ZERO_RETURN ? 0 : -2;
}

// Writes to the browser: bytes written, -1 nothing now, -2 failed.
ssize_t conn_write(Conn& c, const char* data, size_t n) {
  if (n == 0) return 0;
  if (!c.ssl) {
    ssize_t r = send(c.sock.get(), data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
    return r;
  }
  c.ssl_wants_write = false;
  // SSL_write takes an int, so one call is given at most 1 MiB; write_some comes back for the
  // rest.
  int r = SSL_write(c.ssl, data, static_cast<int>(std::min<size_t>(n, 1 << 20)));
  if (r > 0) return r;
  int e = SSL_get_error(c.ssl, r);
  if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
    c.ssl_wants_write = e == SSL_ERROR_WANT_WRITE;
    return -1;
  }
  return -2;
}

// Writes what it can of `bytes`; false when the connection failed.
bool write_some(Conn& c, std::string& bytes) {
  // Goes on until all is written or the socket is full. What is left stays at the front of
  // `bytes`, and run() polls for room to write it.
  while (!bytes.empty()) {
    ssize_t n = conn_write(c, bytes.data(), bytes.size());
    if (n == -1) return true;
    if (n < 0) return false;
    bytes.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// The answer is on its way; once written the connection lingers for the
// browser to read it, then closes.
void begin_linger(Conn& c) {
  // Closing a TCP socket with unread input can send a reset, which may cost the browser the last
  // bytes. So the gateway ends only its own side and reads on until the browser closes or
  // LINGER_MS is over.
  c.step = Conn::Step::linger;
  c.deadline = now_ms() + LINGER_MS;
}

void after_output(Conn& c) {
  if (c.out.empty()) {
    if (c.ssl) SSL_shutdown(c.ssl);
    shutdown(c.sock.get(), SHUT_WR);
  }
}

void answer_error(Conn& c, int status, const std::string& text, bool head_only = false) {
  c.out = http_response(status, "text/plain; charset=utf-8", text + "\n", head_only);
  c.step = Conn::Step::answer;
}

void answer_file(Gateway& g, Conn& c, const std::string& name, bool head_only) {
  // O_NOFOLLOW refuses a symbolic link as the file, and O_NONBLOCK keeps the open from hanging on
  // a FIFO, which would stop every connection on this thread. The fstat below then turns away
  // whatever isn't a regular file.
  platform::Fd f(openat(g.root.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!f || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > MAX_FILE) {
    answer_error(c, 404, "Not found.", head_only);
    return;
  }
  std::string body(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < body.size()) {
    ssize_t n = read(f.get(), body.data() + got, body.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // The file may have shrunk since the fstat; the body, and the Content-Length made from it,
  // follow what was really read.
  body.resize(got);
  c.out = http_response(200, content_type_of(name), body, head_only);
  c.step = Conn::Step::answer;
}

// The request makes the connection a WebSocket: the kernel gets its end
// of a new socket pair, as if the browser had called by telnet.
void become_websocket(Gateway& g, Conn& c, const HttpAnswer& a, size_t head_length) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    log_kernel("web: socketpair: %s", std::strerror(errno));
    answer_error(c, 503, "The BBS cannot take the call now.");
    return;
  }
  c.line.reset(pair[0]);
  c.ws = std::make_unique<WebSocketSession>(MAX_MESSAGE);
  // The 101 answer goes first into the same buffer as the frames, so nothing the kernel sends can
  // overtake it.
  c.ws->output() = websocket_response(a);
  c.step = Conn::Step::websocket;
  c.deadline = 0;
  {
    std::lock_guard<std::mutex> hold(g.mu);
    // The call is queued before the eventfd is written: the loop, once woken, must find it there.
    g.waiting.push_back({pair[1], c.peer, c.source});
  }
  uint64_t one = 1;
  (void)!write(g.handoffs.get(), &one, sizeof one);
  // A browser may send its first frame right behind the head.
  std::string rest = c.in.substr(head_length);
  // These bytes are already off the socket, so no poll would tell of them. With a head of 200
  // bytes and 230 read, the last 30 go to the WebSocket here.
  c.in.clear();
  if (!rest.empty()) c.ws->receive(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), c.to_line);
}

// Reads until the head is whole, refused, or nothing more has come. Each new piece is added to
// `in` and the head is parsed again from its start, so a head may arrive in any number of pieces.
// HEAD_MS limits the wait.
void read_head(Gateway& g, Conn& c) {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = conn_read(c, buf, sizeof buf);
    if (n == -1) return;
    // The browser left before its request was whole: nobody to answer, and nothing is logged.
    if (n <= 0) {
      c.done = true;
      return;
    }
    c.in.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    HttpRequest r;
    size_t length = 0;
    switch (read_request_head(c.in, r, length)) {
      case HeadStatus::incomplete: continue;
      case HeadStatus::too_large:
        refused(c.source, c.peer, "a request head of over " + std::to_string(WEB_HEAD_MAX) + " bytes");
        answer_error(c, 431, "The request is too large.");
        return;
      case HeadStatus::malformed:
        refused(c.source, c.peer, "a malformed request");
        answer_error(c, 400, "Bad request.");
        return;
      case HeadStatus::complete: break;
    }
    HttpAnswer a = answer_for(r);
    bool head_only = r.method == "HEAD";
    if (a.kind == HttpAnswer::Kind::websocket) {
      become_websocket(g, c, a, length);
    } else if (a.kind == HttpAnswer::Kind::file) {
      answer_file(g, c, a.file, head_only);
    } else {
      // Only answers marked unsafe are logged; a plain 404 for a file that isn't there is not.
      if (a.unsafe) refused(c.source, c.peer, a.reason);
      answer_error(c, a.status, a.status == 404 ? "Not found." : "Bad request.", head_only);
    }
    return;
  }
}

// Called again on each event until the handshake is done or has failed. OpenSSL keeps its place
// between calls and says which way it must wait.
void tls_step(Conn& c) {
  int r = SSL_accept(c.ssl);
  if (r == 1) {
    c.step = Conn::Step::head;
    return;
  }
  int e = SSL_get_error(c.ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    c.ssl_wants_write = e == SSL_ERROR_WANT_WRITE;
    return;
  }
  refused(c.source, c.peer, "no TLS handshake");
  // OpenSSL's error queue belongs to the thread, which all connections share; an entry left in it
  // could spoil SSL_get_error for another one.
  ERR_clear_error();
  c.done = true;
}

// The kernel closed its end: the call is over.
void line_ended(Conn& c) {
  c.line.reset();
  // The close frame goes behind the output still queued, and websocket_events starts the linger
  // once all of it is written.
  c.ws->close(1000, "the call is over");
}

// One turn of a call: browser to `to_line`, kernel to the WebSocket's output, then each buffer
// written as far as it goes. Writing is tried without waiting for POLLOUT, so bytes read in this
// turn usually leave in it.
void websocket_events(Conn& c, short sock_events, short line_events) {
  WebSocketSession& ws = *c.ws;
  if (sock_events & (POLLIN | POLLHUP | POLLERR)) {
    uint8_t buf[READ_SIZE];
    while (ws.reading() && c.to_line.size() < HIGH_WATER) {
      ssize_t n = conn_read(c, buf, sizeof buf);
      if (n == -1) break;
      if (n <= 0) {
        c.done = true;  // the browser has gone; the kernel sees the pair close
        return;
      }
      // Compared with the fault before the call, so one broken WebSocket is logged once.
      const char* before = ws.fault();
      ws.receive(buf, static_cast<size_t>(n), c.to_line);
      if (ws.fault() && !before) refused(c.source, c.peer, std::string("closed the WebSocket for ") + ws.fault());
    }
  }
  if (c.line && (line_events & (POLLIN | POLLHUP | POLLERR))) {
    uint8_t buf[READ_SIZE];
    // A closed pair still gives up the bytes written before the close, so the kernel's last words
    // are read here ahead of the 0 that ends the line.
    while (c.line && ws.output().size() < HIGH_WATER) {
      ssize_t n = recv(c.line.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (n <= 0) {
        line_ended(c);
        break;
      }
      ws.send(buf, static_cast<size_t>(n));
    }
  }
  if (c.line && !c.to_line.empty()) {
    ssize_t n = send(c.line.get(), c.to_line.data(), c.to_line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) c.to_line.erase(0, static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) line_ended(c);
  }
  // The browser closed, or broke the WebSocket: the kernel hears a hang-up.
  if (!ws.reading() && c.line) {
    if (!c.to_line.empty()) (void)send(c.line.get(), c.to_line.data(), c.to_line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    c.line.reset();
    ws.close(1000, nullptr);
  }
  if (!write_some(c, ws.output())) {
    c.done = true;
    return;
  }
  // Waits for the close frame to be out; ending the sending side earlier would cut it off.
  if (ws.close_sent() && ws.output().empty()) {
    begin_linger(c);
    after_output(c);
  }
}

// The steps are tested in order, not as alternatives, so one event can carry a connection from
// handshake to head to answer. This matters with TLS: the request may already lie in OpenSSL's
// buffer when the handshake ends, and no poll would report it.
void conn_events(Gateway& g, Conn& c, short sock_events, short line_events) {
  if (c.step == Conn::Step::tls && sock_events) tls_step(c);
  if (c.step == Conn::Step::head && sock_events) read_head(g, c);
  if (c.step == Conn::Step::websocket) {
    websocket_events(c, sock_events, line_events);
    return;
  }
  if (c.step == Conn::Step::answer) {
    if (!write_some(c, c.out)) {
      c.done = true;
      return;
    }
    if (c.out.empty()) {
      begin_linger(c);
      after_output(c);
    }
    return;
  }
  if (c.step == Conn::Step::linger && (sock_events & (POLLIN | POLLHUP | POLLERR))) {
    // Whatever comes now is dropped; the end of it ends the connection.
    uint8_t buf[READ_SIZE];
    for (;;) {
      ssize_t n = conn_read(c, buf, sizeof buf);
      if (n > 0) continue;
      if (n != -1) c.done = true;
      break;
    }
  }
}

void accept_all(Gateway& g) {
  // Takes every waiting connection, until accept4 says EAGAIN. ECONNABORTED means that one browser
  // gave up before its turn, so the next is tried.
  for (;;) {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    int fd = accept4(g.listener.get(), reinterpret_cast<sockaddr*>(&a), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) log_kernel("web accept: %s", std::strerror(errno));
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string peer = caller_peer_text(a), source = source_of(a);
    if (g.conns.size() >= MAX_CONNECTIONS) {
      platform::Fd refused_fd(fd);
      // Plain text can be sent at once, but a TLS browser could read it only after a handshake, so
      // it is just closed.
      if (!g.tls) {
        std::string text =
            http_response(503, "text/plain; charset=utf-8", "The BBS is busy. Please call again later.\n", false);
        (void)send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      refused(source, peer, "the web gateway holds " + std::to_string(MAX_CONNECTIONS) + " connections already");
      continue;
    }
    Conn& c = g.conns.emplace_back();
    c.sock.reset(fd);
    c.peer = peer;
    c.source = source;
    // One deadline covers handshake and head together; it isn't set anew when the handshake ends.
    c.deadline = now_ms() + HEAD_MS;
    if (g.tls) {
      c.ssl = SSL_new(g.tls);
      SSL_set_fd(c.ssl, fd);
      c.step = Conn::Step::tls;
    }
  }
}

// Ends a step that has taken too long. A slow request is answered 408 and given LINGER_MS to take
// it; a deadline passed in a later step closes the connection without a word.
void expire(Conn& c, int64_t now) {
  if (c.deadline == 0 || now < c.deadline) return;
  if (c.step == Conn::Step::tls || c.step == Conn::Step::head) {
    refused(c.source, c.peer, "no whole request in " + std::to_string(HEAD_MS / 1000) + " seconds");
    answer_error(c, 408, "The request took too long.");
    c.deadline = now + LINGER_MS;
    // With no finished handshake there is nothing to encrypt the answer with.
    if (c.ssl && !SSL_is_init_finished(c.ssl)) c.done = true;
    return;
  }
  c.done = true;
}

// TLS may hold bytes of the browser's it has already read off the socket,
// which no poll tells of.
bool tls_holds_input(Conn& c) {
  // The same limits as the read loop in websocket_events. Were they wider, run() would poll with
  // no wait for bytes that loop refuses to take, and spin.
  return c.ssl && c.step == Conn::Step::websocket && c.ws->reading() && c.to_line.size() < HIGH_WATER &&
         SSL_pending(c.ssl) > 0;
}

void run(Gateway& g) {
  std::vector<pollfd> fds;
  std::vector<Conn*> owners;  // for each pollfd past the first two, its connection
  while (!g.stop) {
    // Closed here, on the thread that polls it, so the descriptor can't go or be reused in the
    // middle of a poll.
    if (g.close_listener && g.listener) g.listener.reset();
    int64_t now = now_ms();
    int64_t next = now + 60000;
    fds.clear();
    owners.clear();
    fds.push_back({g.wake.get(), POLLIN, 0});
    // poll passes over a descriptor of -1, so the place is kept when the listener is closed and
    // connections always begin at index 2.
    fds.push_back({g.listener ? g.listener.get() : -1, POLLIN, 0});
    for (Conn& c : g.conns) {
      if (c.deadline) next = std::min(next, c.deadline);
      short ev = 0;
      switch (c.step) {
        case Conn::Step::tls: ev = c.ssl_wants_write ? POLLOUT : POLLIN; break;
        case Conn::Step::head: ev = POLLIN; break;
        case Conn::Step::answer: ev = POLLOUT; break;
        case Conn::Step::linger: ev = POLLIN; break;
        case Conn::Step::websocket:
          // Backpressure: with HIGH_WATER bytes waiting for the kernel the browser is no longer
          // read, and TCP slows it down. The line is held back likewise below.
          if (c.ws->reading() && c.to_line.size() < HIGH_WATER) ev |= POLLIN;
          if (!c.ws->output().empty() || c.ssl_wants_write) ev |= POLLOUT;
          break;
      }
      fds.push_back({c.sock.get(), ev, 0});
      owners.push_back(&c);
      if (c.step == Conn::Step::websocket && c.line) {
        short lev = 0;
        if (c.ws->output().size() < HIGH_WATER) lev |= POLLIN;
        if (!c.to_line.empty()) lev |= POLLOUT;
        fds.push_back({c.line.get(), lev, 0});
        owners.push_back(&c);
      }
    }
    if (refusals.pending() > 0) next = std::min(next, now + 1000);
    for (Conn& c : g.conns)
      if (tls_holds_input(c)) next = now;
    // The wait lasts to the nearest deadline: 3000 ms if one is 3 seconds off, 1000 if refusals
    // are also pending, 0 if TLS holds input, and 60000 with nothing to wait for.
    int timeout = static_cast<int>(std::clamp<int64_t>(next - now, 0, 60000));
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) {
      log_kernel("web: poll: %s", std::strerror(errno));
      break;
    }
    if (fds[0].revents) {
      uint64_t count;
      (void)!read(g.wake.get(), &count, sizeof count);
    }
    // New connections go to the end of the list and have no pollfd yet; they are first looked at
    // in the next turn.
    if (g.listener && (fds[1].revents & POLLIN)) accept_all(g);
    // A connection's socket and its line are looked at together, once.
    for (size_t i = 2; i < fds.size(); ++i) {
      Conn& c = *owners[i - 2];
      if (c.line && fds[i].fd == c.line.get())
        c.line_events |= fds[i].revents;
      else
        c.sock_events |= fds[i].revents;
    }
    for (Conn& c : g.conns) {
      if (tls_holds_input(c)) c.sock_events |= POLLIN;
      short sock_ev = c.sock_events, line_ev = c.line_events;
      // Cleared before the work, so that the next turn starts from its own poll's events.
      c.sock_events = c.line_events = 0;
      if (!c.done && (sock_ev || line_ev)) conn_events(g, c, sock_ev, line_ev);
    }
    now = now_ms();
    for (Conn& c : g.conns) expire(c, now);
    // The only place in the loop where connections are destroyed, after all use of `owners` and of
    // the pointers in it.
    g.conns.remove_if([](const Conn& c) { return c.done; });
    report_left_out();
  }
  // Done on this thread, before web_stop's join returns, so each SSL is gone before the context is
  // freed.
  g.conns.clear();
}

// Returns a context the caller must free, or null with `error` set.
SSL_CTX* tls_context(const WebOptions& o, std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    error = "web: cannot make a TLS context";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // write_some drops written bytes from the front of a string that may also grow and move between
  // tries. Without these modes OpenSSL would hold back the count until all is written and refuse a
  // retry from another address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, o.cert.c_str()) != 1) {
    error = "web-cert " + o.cert + ": not a readable PEM certificate";
  } else {
    EVP_PKEY* key = nullptr;
    if (FILE* f = std::fopen(o.key.c_str(), "r")) {
      key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
      std::fclose(f);
    }
    if (!key) {
      error = "web-key " + o.key + ": not a readable PEM private key";
    } else if (SSL_CTX_use_PrivateKey(ctx, key) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
      error = "web-key " + o.key + ": not the key of the certificate " + o.cert;
    }
    // The context holds its own reference to the key; freeing null does nothing.
    EVP_PKEY_free(key);
    // An empty `error` is the sign of success here, so it must come in empty.
    if (error.empty()) return ctx;
  }
  ERR_clear_error();
  SSL_CTX_free(ctx);
  return nullptr;
}

}  // namespace

// All that can fail on bad options comes before the thread starts, so an early return leaves
// nothing running and the unique_ptr closes the descriptors. The TLS context is a bare pointer and
// is freed by hand.
bool web_start(const WebOptions& o, std::string& error) {
  auto g = std::make_unique<Gateway>();
  g->root.reset(open(o.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!g->root) {
    error = "web-root " + o.root + ": " + std::strerror(errno);
    return false;
  }
  if (faccessat(g->root.get(), "index.html", R_OK, 0) != 0) {
    error = "web-root " + o.root + ": no index.html in it (the page is built with the programs)";
    return false;
  }
  if (o.cert.empty() != o.key.empty()) {
    error = "web-cert and web-key go together";
    return false;
  }
  if (!o.cert.empty() && !(g->tls = tls_context(o, error))) return false;
  g->listener.reset(caller_listen(o.address, "web", error));
  if (!g->listener) {
    if (g->tls) SSL_CTX_free(g->tls);
    return false;
  }
  // Room for many browsers opening at once.
  listen(g->listener.get(), 1024);
  g->wake.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  g->handoffs.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  log_kernel("web: the page from %s, over %s", o.root.c_str(), g->tls ? "https and wss" : "plain http and ws");
  Gateway* raw = g.release();
  // Set before the thread starts, since web_poll and web_stop find the gateway through it.
  gateway = raw;
  raw->thread = std::thread([raw] { run(*raw); });
  return true;
}

void web_close_listener() {
  if (!gateway) return;
  // The flag first, then the wake: the thread reads the flag at the top of its next turn.
  gateway->close_listener = true;
  uint64_t one = 1;
  (void)!write(gateway->wake.get(), &one, sizeof one);
}

void web_stop() {
  if (!gateway) return;
  gateway->stop = true;
  uint64_t one = 1;
  (void)!write(gateway->wake.get(), &one, sizeof one);
  // After the join no other thread adds to `waiting`, so it is read without the mutex.
  gateway->thread.join();
  for (Handoff& h : gateway->waiting) close(h.fd);
  if (gateway->tls) SSL_CTX_free(gateway->tls);
  delete gateway;
  gateway = nullptr;
}

void web_poll(std::vector<PollEntry>& entries) {
  if (!gateway) return;
  // The handler looks `gateway` up when it runs, so an entry must not be used after web_stop.
  entries.push_back({gateway->handoffs.get(), POLLIN, [](short) {
                       // The eventfd is emptied before the queue is taken. A call queued after the
                       // swap writes to it again and wakes the loop once more; the other way
                       // round, that wake could be lost.
                       uint64_t count;
                       (void)!read(gateway->handoffs.get(), &count, sizeof count);
                       std::vector<Handoff> calls;
                       {
                         std::lock_guard<std::mutex> hold(gateway->mu);
                         // Taken all at once, so the mutex isn't held while the kernel deals with
                         // the calls.
                         calls.swap(gateway->waiting);
                       }
                       for (Handoff& h : calls) {
                         // Calls that came as the BBS began to shut down are let go.
                         if (gateway->close_listener)
                           caller_turn_away(h.fd, "\r\nThe BBS is shutting down. Goodbye.\r\n");
                         else
                           caller_take_web(h.fd, h.peer, h.source);
                       }
                     }});
}

}  // namespace kernel
