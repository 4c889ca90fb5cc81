/*
 * Finds the caller's name in a drop file. The file is read into memory, its base name picks which
 * lines hold the name, and the text found there is checked before it is accepted. The output name
 * is written before those checks, so it may hold rejected text when the result is false.
 */
#include "tools/doorlink/drop_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fd.h"

namespace doorlink {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Lines ended by LF, a CR before it dropped; a last line without an end
// counts too.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  // "A\r\nB\n" gives "A" and "B": an LF at the very end adds no empty line, which matters because
  // the lines are counted later.
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

bool dorinfo_name(const std::string& n) {
  // Twelve is the 7 of DORINFO, at least one digit and the 4 of .DEF. The comparison expects upper
  // case, so the caller converts the name first.
  if (n.size() < 12 || n.compare(0, 7, "DORINFO") != 0 || n.compare(n.size() - 4, 4, ".DEF") != 0) return false;
  return std::all_of(n.begin() + 7, n.end() - 4, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

bool name_in_drop_file(const std::string& base_name, const std::string& bytes, std::string& name, std::string& error) {
  const std::string kind = upper(base_name);
  std::vector<std::string> lines = lines_of(bytes);
  // Counts lines from 1 and gives an empty string past the end, so optional lines can be asked for
  // without a length check.
  auto line = [&](size_t n) { return n <= lines.size() ? trimmed(lines[n - 1]) : std::string(); };
  size_t needed = 0;
  if (kind == "CHAIN.TXT") {
    needed = 2;
    name = line(2);
  } else if (dorinfo_name(kind)) {
    needed = 7;
    name = line(7);
    std::string last = line(8);
    if (!last.empty()) name += " " + last;
  } else if (kind == "DOOR.SYS") {
    needed = 10;
    name = line(36);
    if (name.empty()) name = line(10);
  } else if (kind == "DOOR32.SYS") {
    needed = 7;
    name = line(7);
  } else {
    error = base_name + " is not the name of a drop file (CHAIN.TXT, DORINFO<n>.DEF, DOOR.SYS or DOOR32.SYS)";
    return false;
  }
  if (lines.size() < needed) {
    error = base_name + " has " + std::to_string(lines.size()) + " lines, too few for the caller's name";
    return false;
  }
  if (name.empty()) {
    error = base_name + " names no caller";
    return false;
  }
  // A zero byte would end the name's field early in the rlogin handshake. The cast lets bytes from
  // 0x80 up pass as letters of an 8-bit character set.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    error = base_name + ": the caller's name holds control bytes";
    return false;
  }
  if (name.size() > CALLER_NAME_MAX) {
    error = base_name + ": the caller's name is longer than " + std::to_string(CALLER_NAME_MAX) + " characters";
    return false;
  }
  return true;
}

bool read_drop_file_name(const std::string& path, std::string& name, std::string& error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string bytes;
  char buffer[4096];
  constexpr size_t MOST = 64 * 1024;
  while (bytes.size() < MOST) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  size_t slash = path.find_last_of('/');
  return name_in_drop_file(slash == std::string::npos ? path : path.substr(slash + 1), bytes, name, error);
}

}  // namespace doorlink
