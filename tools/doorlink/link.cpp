/*
 * Carries a caller's session to another door server over rlogin or telnet. The arguments are
 * parsed into options first; the run then reads the caller's name and any secret, dials, puts the
 * terminal in raw mode and relays bytes until one side ends. Rlogin sends a handshake and waits
 * for the first reply before relaying, while telnet starts at once and passes its bytes through a
 * protocol filter. Failures before the relay are told to the caller in one line and end with
 * status 1.
 */
#include "tools/doorlink/link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/write_all.h"
#include "tools/doorlink/dial.h"
#include "tools/doorlink/drop_name.h"
#include "tools/doorlink/telnet_client.h"

namespace doorlink {
namespace {

constexpr size_t TERMINAL_MAX = 64;  // what an rlogin server takes
constexpr const char* USAGE =
    "usage: doorlink rlogin HOST:PORT [--secret-file FILE] [--terminal TYPE] DROPFILE | "
    "doorlink telnet HOST:PORT DROPFILE";

// The caller's terminal passes every byte as it is while the far side has
// it, and is given back as it was.
class RawTerminal {
 public:
  // Input that is not a terminal, such as a pipe, is left alone, and the destructor then has
  // nothing to restore.
  explicit RawTerminal(int fd) : fd_(fd) {
    if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
    termios raw = saved_;
    cfmakeraw(&raw);
    // Set only when the change took effect, so the destructor never writes back settings that were
    // not replaced.
    active_ = tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

bool read_secret(const std::string& path, std::string& secret, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read the secret file " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[256];
  ssize_t n;
  do n = ::read(fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  // A failed read becomes an empty secret, which the check below turns into an error.
  secret.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  std::memset(buffer, 0, sizeof buffer);
  // Cutting at the first CR or LF lets a file saved with either line ending give the same secret;
  // with neither, the whole text is kept.
  secret = secret.substr(0, secret.find_first_of("\r\n"));
  bool printable = true;
  for (char c : secret) printable = printable && static_cast<unsigned char>(c) >= 0x20;
  if (secret.empty() || secret.size() > 64 || !printable) {
    error = "the secret file " + path + " holds no secret of 1 to 64 printable characters on its first line";
    return false;
  }
  return true;
}

// Waits until the descriptor can be read, at most `ms`; false on a timeout.
bool readable_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // The deadline is fixed once, so a signal that interrupts poll does not start the full wait
  // again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at zero because poll takes a negative timeout as no limit at all.
    int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // the read that follows says what went wrong
  }
}

// The bytes both ways until either side ends. `to_caller` holds what the
// far side sent already.
int relay(int in_fd, int out_fd, int sock, TelnetClient* telnet, std::string to_caller) {
  std::string to_server;
  char buffer[4096];
  for (;;) {
    // Both buffers are emptied at the top of the loop, so bytes handed in by the caller of relay
    // go out before the first wait, and telnet replies to the server leave before the next one.
    if (!to_caller.empty() && !platform::write_all(out_fd, to_caller.data(), to_caller.size())) return 0;
    to_caller.clear();
    if (!to_server.empty() && !platform::write_all(sock, to_server.data(), to_server.size())) return 0;
    to_server.clear();
    pollfd p[2] = {{in_fd, POLLIN, 0}, {sock, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    // Any event counts, not just POLLIN: a hangup or error must reach the read, whose result ends
    // the loop. Otherwise poll would keep returning at once. The server's side comes first;
    // pending caller input waits in the descriptor for a later turn.
    if (p[1].revents) {
      ssize_t got = ::read(sock, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return 0;  // the far side is done: back to the host's menu
      if (telnet)
        telnet->from_server(buffer, static_cast<size_t>(got), to_caller, to_server);
      else
        to_caller.assign(buffer, static_cast<size_t>(got));
      continue;  // what came is passed on before more is read
    }
    if (p[0].revents) {
      ssize_t got = ::read(in_fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return 0;  // the caller has gone
      if (telnet)
        telnet->from_caller(buffer, static_cast<size_t>(got), to_server);
      else
        to_server.assign(buffer, static_cast<size_t>(got));
    }
  }
}

}  // namespace

// argv[0] is the link kind, not the program name, so three arguments are the least: kind, address
// and drop file. The usage text is preset as the error and stands for every plain return of false.
bool parse_arguments(int argc, const char* const* argv, LinkOptions& o, std::string& error) {
  error = USAGE;
  if (argc < 3) return false;
  std::string kind = argv[0];
  if (kind == "rlogin")
    o.kind = LinkOptions::Kind::rlogin;
  else if (kind == "telnet")
    o.kind = LinkOptions::Kind::telnet;
  else
    return false;
  o.host_port = argv[1];
  std::string host, port;
  if (!split_host_port(o.host_port, host, port)) {
    error = o.host_port + " is not HOST:PORT (a port from 1 to 65535)";
    return false;
  }
  o.terminal = "ansi-bbs";
  int i = 2;
  for (; i < argc - 1; i += 2) {
    std::string option = argv[i];
    // Telnet takes no options, so anything between its address and the drop file is refused.
    if (o.kind != LinkOptions::Kind::rlogin || (option != "--secret-file" && option != "--terminal")) return false;
    (option == "--secret-file" ? o.secret_file : o.terminal) = argv[i + 1];
  }
  // Options go in pairs and the last argument is the drop file. With argc 5, i goes from 2 to 4
  // and matches; with argc 4 it also reaches 4, past index 3, so an option lacks its value.
  if (i != argc - 1) return false;
  o.drop_file = argv[argc - 1];
  // A type without a speed gets one: "ansi-bbs" becomes "ansi-bbs/38400". The suffix has 6
  // characters, hence the limit of 58 named in the message. An empty type would begin with the
  // slash and is refused.
  if (o.terminal.find('/') == std::string::npos) o.terminal += "/38400";
  bool printable = !o.terminal.empty() && o.terminal.front() != '/';
  for (char c : o.terminal) printable = printable && c > ' ' && c < 0x7F;
  if (!printable || o.terminal.size() > TERMINAL_MAX) {
    error = "the terminal is 1 to " + std::to_string(TERMINAL_MAX - 6) + " printable characters without blanks";
    return false;
  }
  error.clear();
  return true;
}

int say_and_end(const LinkOptions& o, int out_fd, const std::string& line) {
  std::string text = "\r\n" + line + "\r\n";
  platform::write_all(out_fd, text.data(), text.size());
  // The log copy is skipped when stderr is a terminal, where the line could appear twice on one
  // screen.
  if (!isatty(STDERR_FILENO)) {
    std::string log = "doorlink: " + line + "\n";
    platform::write_all(STDERR_FILENO, log.data(), log.size());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(o.pause_ms));
  return 1;
}

int run_link(const LinkOptions& o, int in_fd, int out_fd) {
  std::string name, error, secret;
  // Name and secret are read before dialing, so a bad file ends the run without a connection being
  // made.
  if (!read_drop_file_name(o.drop_file, name, error)) return say_and_end(o, out_fd, "doorlink: " + error);
  if (!o.secret_file.empty() && !read_secret(o.secret_file, secret, error))
    return say_and_end(o, out_fd, "doorlink: " + error);
  const std::string where = "The door server at " + o.host_port;

  DialResult d = dial(o.host_port, o.answer_ms);
  if (d.how == Dialled::refused) return say_and_end(o, out_fd, where + " refused the call.");
  if (d.how == Dialled::no_answer) return say_and_end(o, out_fd, where + " did not answer (" + d.error + ").");
  if (d.how != Dialled::connected) return say_and_end(o, out_fd, where + " cannot be reached: " + d.error + ".");
  // Only borrowed: d owns the descriptor and closes it when this function returns, so d must
  // outlive the relay.
  int sock = d.fd.get();
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) & ~O_NONBLOCK);  // writes wait for a slow server

  RawTerminal raw(in_fd);
  if (o.kind == LinkOptions::Kind::telnet) {
    TelnetClient telnet(name, "ANSI");
    return relay(in_fd, out_fd, sock, &telnet, "");
  }

  // Built by count, because the literal "\0" would be taken as an empty string.
  std::string handshake(1, '\0');
  // The secret takes the place of the first of two user fields. For ANN without a secret the bytes
  // are: zero, ANN, zero, ANN, zero, ansi-bbs/38400, zero.
  handshake += (secret.empty() ? name : secret) + '\0' + name + '\0' + o.terminal + '\0';
  bool sent = platform::write_all(sock, handshake.data(), handshake.size());
  std::fill(handshake.begin(), handshake.end(), '\0');
  std::fill(secret.begin(), secret.end(), '\0');
  if (!sent) return say_and_end(o, out_fd, where + " closed the connection.");
  // The server answers a handshake with a zero byte; anything else it
  // says comes to the caller as it is (a refusal's text).
  if (!readable_within(sock, o.answer_ms)) return say_and_end(o, out_fd, where + " did not answer.");
  char first[4096];
  ssize_t got;
  do got = ::read(sock, first, sizeof first);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return say_and_end(o, out_fd, where + " closed the connection.");
  std::string to_caller(first, static_cast<size_t>(got));
  // Only the one acknowledging zero is dropped; text that arrived in the same read is kept and
  // shown first.
  if (to_caller[0] == '\0') to_caller.erase(0, 1);
  return relay(in_fd, out_fd, sock, nullptr, to_caller);
}

}  // namespace doorlink
