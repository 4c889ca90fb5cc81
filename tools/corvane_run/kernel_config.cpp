#include "tools/corvane_run/kernel_config.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd.h"
#include "platform/write_all.h"

namespace corvane_run {
namespace {

void add(KernelConfig& k, int source, const std::string& line) {
  k.text += line + "\n";
  k.source_lines.push_back(source);
}

// A value the kernel reads back as it is written: quoted when it would
// otherwise lose its ends.
std::string value_text(const std::string& v) {
  if (v.front() == '"' || v.back() == '"' || v.front() == '=' || v.find_first_of(" \t") != std::string::npos)
    return "\"" + v + "\"";
  return v;
}

}  // namespace

KernelConfig make_kernel_config(const RunConfig& c) {
  KernelConfig k;
  add(k, 0, "# Written by corvane-run from " + c.path + " at each start: edit that file, not this one.");
  add(k, c.lines_line, "lines " + std::to_string(c.line_count()));
  add(k, c.telnet_line, "telnet fd:" + std::to_string(TELNET_FD));
  if (!c.rlogin.empty()) add(k, c.rlogin_line, "rlogin fd:" + std::to_string(RLOGIN_FD));
  for (const KernelSetting& s : c.kernel) {
    if (s.name == "lines" || s.name == "telnet" || s.name == "rlogin") continue;
    add(k, s.source_line, s.name + " " + value_text(s.value));
  }
  for (const NodeConfig& n : c.nodes) {
    std::string line = std::to_string(n.line);
    std::string host_line = line + "=" + n.bbs_end;
    if (!n.secret.empty()) host_line += ",secret=" + n.secret;
    add(k, n.source_line, "host-line " + host_line);
    add(k, n.source_line, "autoexec \"TARNWICK.EXE /L /C" + line + " /D\"");
  }
  return k;
}

std::string kernel_error_in_source(const std::string& said, const std::string& written, const KernelConfig& k,
                                   const std::string& conf_path) {
  std::string text = said;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Only the first line: the kernel's usage text may follow.
  if (size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  if (text.rfind("bbskernel: ", 0) == 0) text.erase(0, 11);
  std::string lead = written + ":";
  if (text.rfind(lead, 0) == 0) {
    size_t colon = text.find(':', lead.size());
    if (colon != std::string::npos) {
      int n = std::atoi(text.substr(lead.size(), colon - lead.size()).c_str());
      std::string why = text.substr(colon + 1);
      if (!why.empty() && why[0] == ' ') why.erase(0, 1);
      int source = n >= 1 && n <= static_cast<int>(k.source_lines.size()) ? k.source_lines[n - 1] : 0;
      if (source > 0) return conf_path + ":" + std::to_string(source) + ": " + why;
      return conf_path + ": " + why;
    }
  }
  return conf_path + ": " + text;
}

bool write_and_check_kernel_config(const RunConfig& c, const std::string& kernel_program, const std::string& path,
                                   std::string& error) {
  KernelConfig k = make_kernel_config(c);
  std::string temporary = path + ".new";
  platform::Fd out(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out || !platform::write_all(out.get(), k.text.data(), k.text.size()) || out.close() != 0 ||
      rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": cannot be written: " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  platform::Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    dup2(write_end.get(), 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execl(kernel_program.c_str(), kernel_program.c_str(), "--check-config", path.c_str(), static_cast<char*>(nullptr));
    dprintf(2, "bbskernel: cannot run %s: %s\n", kernel_program.c_str(), std::strerror(errno));
    _exit(127);
  }
  write_end.reset();
  std::string said;
  char buf[1024];
  for (ssize_t n; (n = read(read_end.get(), buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    said.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (said.empty()) said = "the kernel's check of its settings failed";
  error = kernel_error_in_source(said, path, k, c.path);
  // The kernel's words may quote a whole host line: never its secret.
  for (const NodeConfig& n : c.nodes) {
    if (n.secret.empty()) continue;
    for (size_t at; (at = error.find(n.secret)) != std::string::npos;) error.replace(at, n.secret.size(), "...");
  }
  return false;
}

}  // namespace corvane_run
