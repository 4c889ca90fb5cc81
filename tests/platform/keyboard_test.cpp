// Keys from a descriptor: a pipe standing in for standard input.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/stream_keyboard.h"
#include "tests/support/waits.h"

using namespace platform;

namespace {

// Owns both ends. In the tests the keyboard is declared after the pipe and so is destroyed before
// the read end closes.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) r = fds[0], w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    close_write();
  }
  void put(const std::string& s) { (void)!write(w, s.data(), s.size()); }
  // Resetting w keeps the destructor from closing the same descriptor number twice.
  void close_write() {
    if (w >= 0) close(w);
    w = -1;
  }
};

}  // namespace

TEST(Keyboard, PipedBytesAreKeysAndEndOfInputStopsTheWaits) {
  Pipe p;
  StreamKeyboard k(p.r, false);
  EXPECT_FALSE(k.key_waiting());
  EXPECT_EQ(k.fd(), p.r);
  p.put("\x1bOP\x7f");
  ASSERT_TRUE(k.key_waiting());
  std::string keys;
  while (k.key_waiting()) keys += static_cast<char>(k.read_key());
  EXPECT_EQ(keys, "\x1bOP\x7f") << "no mapping off a terminal";
  p.close_write();
  EXPECT_FALSE(k.key_waiting());
  // Once the end of input has been seen, fd() no longer offers the pipe and read_key() returns 0
  // instead of blocking.
  EXPECT_EQ(k.fd(), -1);
  EXPECT_EQ(k.read_key(), 0);
}

TEST(Keyboard, TerminalSequencesArriveAsScanCodesAndALoneEscAsEsc) {
  Pipe p;
  StreamKeyboard k(p.r, true);
  p.put("\x1bOP");
  ASSERT_TRUE(k.key_waiting());
  EXPECT_EQ(k.read_key(), 0);
  EXPECT_EQ(k.read_key(), 0x3B);

  p.put("\x1b");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(k.key_waiting()) << "nothing followed: it is the Escape key";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(ESCAPE_WAIT_MS - 5));
  EXPECT_EQ(k.read_key(), 0x1B);
  EXPECT_FALSE(k.key_waiting());

  // A sequence whose rest comes a moment later is still one key: the rest
  // is written once the keyboard has taken the start off the pipe.
  p.put("\x1b[");
  std::thread later([&] {
    test_support::eventually(
        [&] {
          int queued = -1;
          return ::ioctl(p.r, FIONREAD, &queued) == 0 && queued == 0;
        },
        5000, 1);
    p.put("24~");
  });
  EXPECT_EQ(k.read_key(), 0);
  EXPECT_EQ(k.read_key(), 0x86);
  later.join();
}
