// Whole-program tests: a real corvane started in a data directory with its
// COM1 on a tcp cable, and the test's end of that cable playing the link.
// The wire carries the link protocol with line state in-band: FF FF is a
// data byte 0xFF, FF nn a snapshot of the sender's outputs (bit 0 RTS,
// bit 1 DTR).
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/waits.h"

namespace host_process {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// corvane /C1 /B38400 /N<node> in `dir`, COM1 listening on a free
// loopback port that it reports in its wire trace.
class Corvane {
 public:
  ~Corvane() { stop(); }

  bool start(const fs::path& dir, int node, const std::vector<std::string>& extra_args = {}) {
    trace_ = dir / ("trace." + std::to_string(node));
    fs::remove(trace_);
    std::string node_arg = "/N" + std::to_string(node);
    std::vector<std::string> args = {CORVANE_BIN_DIR "/corvane", "/C1", "/B38400", node_arg};
    for (const auto& a : extra_args) args.push_back(a);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("CORVANE_COM1", "tcp:127.0.0.1:0", 1);
      setenv("CORVANE_TRACE", trace_.c_str(), 1);
      unsetenv("COMSPEC");
      int in = open("/dev/null", O_RDONLY);
      std::string out_name = "stdout." + std::to_string(node);
      std::string err_name = "stderr." + std::to_string(node);
      int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The port it listens on, from the trace's "listening ADDR:PORT".
    test_support::eventually(
        [&] {
          std::string t = read_file(trace_);
          size_t at = t.find("listening 127.0.0.1:");
          if (at != std::string::npos) port_ = std::atoi(t.c_str() + at + 20);
          return port_ != 0;
        },
        5000);
    return port_ != 0;
  }

  void stop() {
    if (pid_ <= 0) return;
    test_support::stop_child(pid_);
    pid_ = -1;
  }

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  fs::path trace_;
};

// The link's end of the cable.
class Wire {
 public:
  ~Wire() {
    if (fd_ >= 0) close(fd_);
  }

  bool connect_to(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

  // Data bytes, every 0xFF doubled.
  void send(const std::string& bytes) {
    std::string wire;
    for (char c : bytes) {
      wire += c;
      if (static_cast<uint8_t>(c) == 0xFF) wire += c;
    }
    send_wire(wire);
  }
  // A snapshot of the link's outputs: 0x03 DTR and RTS up, 0x00 down.
  void lines(uint8_t bits) { send_wire(std::string("\xFF", 1) + static_cast<char>(bits)); }

  // Reads until the data received holds `needle`; false on a timeout or
  // a closed connection.
  bool read_until(const std::string& needle, int timeout_ms = 10000) {
    return read_until_either(needle, needle, timeout_ms);
  }
  // Until either text is there.
  bool read_until_either(const std::string& one, const std::string& other, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (data.find(one) == std::string::npos && data.find(other) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) feed(static_cast<uint8_t>(buf[i]));
    }
    return true;
  }
  // Everything up to and including `needle`, taken off the data.
  std::string take_through(const std::string& needle) {
    size_t at = data.find(needle);
    if (at == std::string::npos) return "";
    std::string head = data.substr(0, at + needle.size());
    data.erase(0, at + needle.size());
    return head;
  }

  std::string data;                // data bytes received, unescaped
  std::vector<uint8_t> snapshots;  // the host's line-state snapshots

 private:
  void send_wire(const std::string& wire) {
    size_t done = 0;
    while (done < wire.size()) {
      ssize_t n = write(fd_, wire.data() + done, wire.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void feed(uint8_t b) {
    if (escape_) {
      escape_ = false;
      if (b == 0xFF)
        data += static_cast<char>(b);
      else
        snapshots.push_back(b);
    } else if (b == 0xFF) {
      escape_ = true;
    } else {
      data += static_cast<char>(b);
    }
  }
  int fd_ = -1;
  bool escape_ = false;
};

}  // namespace host_process
