// The file-sharing channel: named pipes between the door and dosdoor.
#include "tools/dosdoor/share_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dosdoor {

namespace {

uint32_t little(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// Opened for reading and writing, so that neither end waits for the other
// to open it and neither sees an end while DOSBox starts.
platform::Fd make_pipe(const std::string& path, std::string& error) {
  if (mkfifo(path.c_str(), 0600) != 0) {
    error = path + ": " + std::strerror(errno);
    return platform::Fd();
  }
  platform::Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd) error = path + ": " + std::strerror(errno);
  return fd;
}

}  // namespace

bool parse_question(std::string& bytes, Question& q) {
  if (bytes.size() < QUESTION_HEADER) return false;
  size_t name_length = static_cast<unsigned char>(bytes[14]);
  if (bytes.size() < QUESTION_HEADER + name_length) return false;
  q.op = bytes[0];
  q.mode = static_cast<uint8_t>(bytes[1]);
  q.file = static_cast<uint8_t>(bytes[2]);
  q.psp = static_cast<uint16_t>(little(bytes, 4, 2));
  q.offset = little(bytes, 6, 4);
  q.length = little(bytes, 10, 4);
  q.name.assign(bytes, QUESTION_HEADER, name_length);
  bytes.erase(0, QUESTION_HEADER + name_length);
  return true;
}

bool ShareChannel::make(const std::string& dir, std::string& error) {
  ask_ = make_pipe(dir + "/" + ASK_FILE, error);
  if (!ask_) return false;
  answer_ = make_pipe(dir + "/" + ANSWER_FILE, error);
  return answer_.valid();
}

bool ShareChannel::serve(ShareTable& table) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(ask_.get(), buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  Question q;
  bool ok = true;
  while (parse_question(pending_, q)) {
    uint16_t error = table.answer(q);
    unsigned char reply[2] = {static_cast<unsigned char>(error & 0xFF), static_cast<unsigned char>(error >> 8)};
    // One question waits at a time, so the pipe has room for its answer
    // (two bytes go in whole or not at all); a door that writes questions
    // and never reads the answers fills it, and is answered no more.
    ssize_t w;
    do {
      w = ::write(answer_.get(), reply, sizeof reply);
    } while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(sizeof reply)) ok = false;
  }
  return ok;
}

}  // namespace dosdoor
