// Runs the real bbskernel with the real pellomir and tarnwick for the
// integration tests and the bridge benchmark: a temporary directory, the
// kernel as a child process (its log on standard output captured, sysop
// commands on its standard input), a test host that listens for the
// kernel's cable like corvane does, and test callers on telnet.
//
// Every wait has a deadline; nothing here measures time for a verdict.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace harness {

using Clock = std::chrono::steady_clock;
constexpr int DEFAULT_WAIT_MS = 10000;
// What bbskernel logs once its telnet listener is up, before the port.
constexpr const char* TELNET_LISTENING = "telnet listening on 127.0.0.1:";

inline std::string bin_dir() { return CORVANE_BIN_DIR; }

// A private directory removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-link-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A listening socket on 127.0.0.1 at a free port.
inline int listen_loopback(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A loopback port that was free a moment ago, released for a program to
// bind: another process may take it in between. Only for programs that
// cannot bind port 0 and say which port they got (socat, and corvane when
// its wire trace is off); bbskernel logs its telnet port (listening_port).
inline uint16_t free_port() {
  uint16_t port = 0;
  int fd = listen_loopback(port);
  if (fd >= 0) close(fd);
  return port;
}

inline int accept_within(int listener, int wait_ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return -1;
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

inline int connect_loopback(uint16_t port, int wait_ms = DEFAULT_WAIT_MS) {
  auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  while (Clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    close(fd);
    poll(nullptr, 0, 20);  // the program is still starting
  }
  return -1;
}

// One end of a byte stream with a decoder in front: what was received and
// decoded so far, and waits on it.
class Stream {
 public:
  Stream() = default;
  explicit Stream(int fd) : fd_(fd) {}
  virtual ~Stream() { close_now(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void adopt(int fd) {
    close_now();
    fd_ = fd;
    peer_closed_ = false;
  }
  void close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool peer_closed() const { return peer_closed_; }

  // Everything decoded so far, and taking it away.
  const std::string& got() const { return got_; }
  std::string take() {
    std::string s;
    s.swap(got_);
    taken_ += s.size();
    return s;
  }
  // Drops what was received up to and including the first `text`.
  void consume_through(const std::string& text) {
    size_t at = got_.find(text);
    if (at != std::string::npos) {
      got_.erase(0, at + text.size());
      taken_ += at + text.size();
    }
  }

  // Reads what arrives within `wait_ms`; false when nothing did.
  bool read_some(int wait_ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return false;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      peer_closed_ = true;
      close_now();
      return false;
    }
    decode(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n));
    return true;
  }
  // Waits until the condition holds; false at the deadline or a close.
  bool wait_until(const std::function<bool()>& cond, int wait_ms = DEFAULT_WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (!cond()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || fd_ < 0) return cond();
      read_some(static_cast<int>(left));
    }
    return true;
  }
  bool wait_for(const std::string& text, int wait_ms = DEFAULT_WAIT_MS) {
    return wait_until([&] { return got_.find(text) != std::string::npos; }, wait_ms);
  }
  bool wait_for_bytes(size_t n, int wait_ms = DEFAULT_WAIT_MS) {
    return wait_until([&] { return got_.size() >= n; }, wait_ms);
  }
  // Reads for `wait_ms` whatever comes (to show that nothing more does).
  void drain(int wait_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || fd_ < 0) return;
      read_some(static_cast<int>(left));
    }
  }

  bool send_raw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size() && fd_ >= 0) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd p{fd_, POLLOUT, 0};
          poll(&p, 1, 100);
          continue;
        }
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return done == bytes.size();
  }

 protected:
  virtual void decode(const uint8_t* in, size_t n) { got_.append(reinterpret_cast<const char*>(in), n); }
  std::string got_;
  size_t taken_ = 0;  // bytes taken away from got_ so far

 private:
  int fd_ = -1;
  bool peer_closed_ = false;
};

// The host's end of the cable: the kernel dials it; bytes are framed with
// 0xFF as escape, FF FF a data byte 0xFF, FF nn a snapshot of the kernel's
// outputs (bit 1 DTR: the host's carrier).
class CableHost : public Stream {
 public:
  CableHost() { listener_ = listen_loopback(port_); }
  ~CableHost() override {
    if (listener_ >= 0) close(listener_);
  }
  uint16_t port() const { return port_; }
  std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

  bool accept_cable(int wait_ms = DEFAULT_WAIT_MS) {
    int fd = accept_within(listener_, wait_ms);
    if (fd < 0) return false;
    adopt(fd);
    escape_ = false;
    dtr_seen_ = false;
    return true;
  }
  // The carrier as the host sees it: cable up and the kernel's DTR set.
  bool carrier() const { return open() && dtr_; }
  bool snapshot_seen() const { return dtr_seen_; }
  const std::vector<uint8_t>& snapshots() const { return snapshots_; }
  // For each snapshot, how many data bytes had arrived before it.
  const std::vector<size_t>& snapshot_positions() const { return positions_; }
  bool wait_carrier(bool on, int wait_ms = DEFAULT_WAIT_MS) {
    return wait_until([&] { return dtr_seen_ && carrier() == on; }, wait_ms);
  }
  // Data bytes to the kernel, 0xFF doubled.
  bool send(const std::string& data) {
    std::string framed;
    framed.reserve(data.size() + 8);
    for (char c : data) {
      framed.push_back(c);
      if (static_cast<uint8_t>(c) == 0xFF) framed.push_back(c);
    }
    return send_raw(framed);
  }
  // The host's own outputs (RTS and DTR up), as a cable end sends them on
  // connect.
  bool send_outputs(uint8_t outputs = 3) { return send_raw(std::string{'\xFF', static_cast<char>(outputs)}); }

 protected:
  void decode(const uint8_t* in, size_t n) override {
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = in[i];
      if (escape_) {
        escape_ = false;
        if (b == 0xFF) {
          got_.push_back('\xFF');
        } else {
          snapshots_.push_back(b);
          positions_.push_back(got_.size() + taken_);
          dtr_ = (b & 2) != 0;
          dtr_seen_ = true;
        }
      } else if (b == 0xFF) {
        escape_ = true;
      } else {
        got_.push_back(static_cast<char>(b));
      }
    }
  }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  bool escape_ = false;
  bool dtr_ = false;
  bool dtr_seen_ = false;
  std::vector<uint8_t> snapshots_;
  std::vector<size_t> positions_;
};

// A caller on telnet: negotiation is read and dropped (the kernel asks for
// nothing it needs an answer to), IAC IAC is a data byte 0xFF, and 0xFF is
// doubled on the way out.
class TelnetCaller : public Stream {
 public:
  bool dial(uint16_t port, int wait_ms = DEFAULT_WAIT_MS) {
    int fd = connect_loopback(port, wait_ms);
    if (fd < 0) return false;
    adopt(fd);
    state_ = 0;
    return true;
  }
  bool send(const std::string& data) {
    std::string framed;
    for (char c : data) {
      framed.push_back(c);
      if (static_cast<uint8_t>(c) == 0xFF) framed.push_back(c);
    }
    return send_raw(framed);
  }
  // A line typed and ended with CR LF, as a telnet client sends Enter.
  bool type_line(const std::string& text) { return send(text + "\r\n"); }

 protected:
  void decode(const uint8_t* in, size_t n) override {
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = in[i];
      switch (state_) {
        case 0:
          if (b == 0xFF)
            state_ = 1;
          else
            got_.push_back(static_cast<char>(b));
          break;
        case 1:  // after IAC
          if (b == 0xFF) {
            got_.push_back('\xFF');
            state_ = 0;
          } else if (b >= 251 && b <= 254) {
            state_ = 2;  // WILL WONT DO DONT: one option byte follows
          } else if (b == 250) {
            state_ = 3;  // SB ... IAC SE
          } else {
            state_ = 0;
          }
          break;
        case 2: state_ = 0; break;
        case 3:
          if (b == 0xFF) state_ = 4;
          break;
        case 4: state_ = (b == 240) ? 0 : 3; break;
      }
    }
  }

 private:
  int state_ = 0;
};

// A child process with its standard output and error going to a file and,
// if asked, a pipe to its standard input.
// How many times the needle stands in the hay, without overlaps.
inline size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

class Child {
 public:
  Child() = default;
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool start(const std::vector<std::string>& argv, const std::string& dir, const std::string& output_file,
             bool stdin_pipe, const std::vector<std::string>& extra_env = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const auto& e : extra_env) env_text.push_back(e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    int in_pipe[2] = {-1, -1};
    if (stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0) return false;
    int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_pipe)
      posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out);
    if (stdin_pipe) {
      close(in_pipe[0]);
      input_ = in_pipe[1];
    }
    output_file_ = output_file;
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  pid_t pid() const { return pid_; }
  bool write_input(const std::string& text) {
    if (input_ < 0) return false;
    return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  std::string output() const {
    std::ifstream f(output_file_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Waits until the output holds the text (`n` times).
  bool wait_output(const std::string& text, int wait_ms = DEFAULT_WAIT_MS) const {
    return wait_output_count(text, 1, wait_ms);
  }
  // The port a program that listens on port 0 reports in its output, as
  // "<mark><port>" (bbskernel: "telnet listening on 127.0.0.1:"); 0 when
  // it does not within the time.
  uint16_t listening_port(const std::string& mark, int wait_ms = DEFAULT_WAIT_MS) const {
    if (!wait_output(mark, wait_ms)) return 0;
    std::string text = output();
    return static_cast<uint16_t>(std::atoi(text.c_str() + text.find(mark) + mark.size()));
  }
  bool wait_output_count(const std::string& text, size_t n, int wait_ms = DEFAULT_WAIT_MS) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (count(output(), text) >= n) return true;
      if (Clock::now() >= deadline) return false;
      poll(nullptr, 0, 20);
    }
  }
  // Ends the child: SIGTERM, SIGKILL when it is still there after 3 s.
  void stop() {
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
    }
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      poll(nullptr, 0, 10);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string output_file_;
};

}  // namespace harness
