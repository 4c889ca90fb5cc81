// A real bbskernel for tests: started in a temporary directory on a free
// loopback port, its log read from a pipe, its sysop commands written to
// another, and everything removed again at the end.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kernel_test {

inline std::string make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bbskernel-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return "";
  return pattern;
}

inline std::string this_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

inline void write_file(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until the file exists and holds `text`; false after the timeout.
inline bool wait_file_has(const std::string& path, const std::string& text, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline int listen_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return fd;
}

inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline int accept_within(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// One read before the deadline: 1 bytes were added, 0 the peer closed,
// -1 the time ran out.
inline int read_more(int fd, std::string& got, std::chrono::steady_clock::time_point end) {
  int left = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
  if (left <= 0) return -1;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, left) != 1) return -1;
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return 0;
  got.append(buf, static_cast<size_t>(n));
  return 1;
}

// Reads from fd into `got` until it holds `text` (or the peer closes, or
// the time runs out); true when found.
inline bool read_until(int fd, std::string& got, const std::string& text, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find(text) == std::string::npos)
    if (read_more(fd, got, end) != 1) return got.find(text) != std::string::npos;
  return true;
}

// Reads until the peer closes; true when it did within the time.
inline bool read_to_end(int fd, std::string& got, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int r = read_more(fd, got, end);
    if (r <= 0) return r == 0;
  }
}

inline void send_text(int fd, const std::string& text) { (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// From "Name: " to the BBS menu as a new user with the password "pa55word".
inline bool register_caller(int fd, const std::string& name, std::string& got, bool ansi = true) {
  const std::pair<const char*, std::string> steps[] = {
      {"Name: ", name + "\r\n"},
      {"(Y/N)? ", "y"},
      {"Choose a password: ", "pa55word\r"},
      {"The password again: ", "pa55word\r"},
      {"Real name: ", "R\r"},
      {"City: ", "C\r"},
      {"State: ", "S\r"},
      {"(MM/DD/YYYY): ", "01/02/1990\r"},
      {"Phone number: ", "1\r"},
      {"ANSI graphics (Y/N)? ", ansi ? "y" : "n"},
  };
  for (const auto& [prompt, answer] : steps) {
    if (!read_until(fd, got, prompt)) return false;
    got.erase(0, got.find(prompt) + std::strlen(prompt));
    send_text(fd, answer);
  }
  return read_until(fd, got, "Command? ");
}

struct RunningKernel {
  std::string dir, programs, users, trace;
  pid_t pid = -1;
  int out = -1;  // the kernel's log
  int in = -1;   // its sysop commands
  std::string log;
  int telnet_port = 0;
  bool tracing = true;       // --trace into `trace`
  bool tables_file = false;  // --tables path("tables"), for a test that maps them

  RunningKernel() {
    dir = make_temp_dir();
    programs = dir + "/programs";
    trace = dir + "/trace";
    users = dir + "/users.db";
    std::filesystem::create_directories(programs);
    std::filesystem::create_directories(trace);
  }
  RunningKernel(const RunningKernel&) = delete;
  RunningKernel& operator=(const RunningKernel&) = delete;
  ~RunningKernel() {
    stop();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // A program in the programs directory: a script that runs this test
  // program in the task role named `role`, with the command's arguments.
  void add_role_program(const std::string& name, const std::string& role) {
    write_file(programs + "/" + name, "#!/bin/sh\nexec \"" + this_program() + "\" --task " + role + " \"$@\"\n", true);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  bool start(std::vector<std::string> args) {
    std::vector<std::string> all = {std::string(CORVANE_BIN_DIR) + "/bbskernel",
                                    "--telnet",
                                    "127.0.0.1:0",
                                    "--programs",
                                    programs,
                                    "--users",
                                    users};
    if (tables_file) all.insert(all.end(), {"--tables", dir + "/tables"});
    if (tracing) all.insert(all.end(), {"--trace", trace});
    all.insert(all.end(), args.begin(), args.end());
    int o[2], i[2];
    if (pipe2(o, O_CLOEXEC) != 0 || pipe2(i, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid == 0) {
      chdir(dir.c_str());
      dup2(i[0], 0);
      dup2(o[1], 1);
      dup2(o[1], 2);
      std::vector<char*> argv;
      for (std::string& s : all) argv.push_back(s.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(o[1]);
    close(i[0]);
    out = o[0];
    in = i[1];
    if (!wait_log("telnet listening on 127.0.0.1:")) return false;
    size_t at = log.find("telnet listening on 127.0.0.1:");
    telnet_port = std::atoi(log.c_str() + at + std::strlen("telnet listening on 127.0.0.1:"));
    return telnet_port > 0;
  }

  // Waits until the log holds `text` at or after `from`; returns whether
  // it did. The log read so far stays in `log`.
  bool wait_log(const std::string& text, int timeout_ms = 10000, size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (log.find(text, from) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || out < 0) return false;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, left) != 1) return false;
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) {
        close(out);
        out = -1;
        return log.find(text, from) != std::string::npos;
      }
      log.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  void sysop(const std::string& command) {
    std::string text = command + "\n";
    (void)!write(in, text.data(), text.size());
  }

  // Ends the kernel; returns its exit status (or -1).
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
      wait_log("\x01never", 10);
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    wait_log("\x01never", 50);
    pid = -1;
    if (out >= 0) close(out);
    if (in >= 0) close(in);
    out = in = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

}  // namespace kernel_test
