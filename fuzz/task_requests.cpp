// The kernel's decoder of task requests, on the kernel's own state: two
// tasks with no process (kernel::add_task_on_socket), each on one end of a
// socket pair, send request packets that the kernel reads as its event loop
// does (tasks_poll, poll, the ready calls), over three lines: 0 a caller
// line with no caller, 1 a host line whose cable is up (the far end is read
// and decoded here), 2 a host line whose cable is down. The programs
// directory is empty, so a load starts nothing.
//
// The first byte puts task A on line byte % 3 and task B on line
// byte / 3 % 3. Then come records, each a 16-bit little-endian word w:
//   bit 15   the task: A or B
//   bit 14   clear: a packet (a task with 8 packets the kernel has not
//            read yet sends nothing more), by bit 13:
//              clear: the next w & 0x1FFF bytes (cut to what is left)
//              set: the next w & 0xFF bytes, then their last byte again
//                   ((w >> 8) & 0x1F) * 512 times, cut to MAX_PACKET: the
//                   long packets, from a short input
//            set: an event, by w & 3:
//              0  time passes: every yield's 50 ms are over
//              1  the task hangs up; a new one takes its place, loaded by
//                 the other task when bit 2 is set
//              2  byte (w >> 5) & 0xFF arrives on line (w >> 3) % 3
//              3  a sysop reset of line (w >> 3) % 3's record
// Checked beyond the sanitizers:
// - each call that takes a reply gets exactly one, in order, with a value
//   that fits the call (a receive's value is its payload's length, at most
//   the room and MAX_MESSAGE; a room of 0 gives 0 or 0FFFEh and no bytes;
//   a load 1, and its result -2 for a refused name, -1 for any other, as
//   the directory is empty; an unknown call -1); only a yield, a
//   wait_wake or a lock is left waiting, and only while its task waits;
// - the kernel reads every packet of a task that is not waiting, and ends
//   a task only after a broken call (shorter than a header: an empty one
//   reads as the end of its socket) or its hang-up;
// - the cable of line 1 carries what the tasks sent to line 1 (exactly,
//   when one task sent there; as many bytes, when both did), and its last
//   snapshot shows the line's DTR;
// - a task that has gone holds no critical section and has nothing left on
//   channel 1; when all have gone the critical section is free (a new task
//   takes it at once), channel 1 is empty, no line has a task or shows one
//   in its record, and no descriptor is left open.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/kernel_message.h"
#include "bbs/kernel_services.h"
#include "bbs/kernel_wire.h"
#include "fuzz/harness.h"
#include "kernel/base/cable_framing.h"
#include "kernel/lines/channels.h"
#include "kernel/base/clock.h"
#include "kernel/event_loop.h"
#include "kernel/lines/lines.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"
#include "kernel/rooms.h"

namespace {

using namespace bbs::wire;

constexpr int LINE_COUNT = 3;
constexpr uint16_t CABLE_LINE = 1;
constexpr size_t MAX_UNREAD = 8;  // replies to more could overfill the task's socket

struct Sent {
  std::string bytes;
  int32_t load_result = 0;  // OP_LOAD_RESULT: what the kernel must answer
};

struct Peer {
  int fd = -1;  // the task's end of its socket
  uint16_t id = 0;
  uint16_t line = 0;
  std::deque<Sent> unread;    // sent, not yet read by the kernel
  std::deque<Sent> awaiting;  // read by the kernel, its reply still due
  int32_t load_result = -1;   // of the last load the kernel read
  bool broken = false;        // the kernel read a broken call of this task
};

struct Run {
  Peer peers[2];
  int cable = -1;  // the host's end of line 1's cable
  kernel::CableDecoder decoder;
  std::string cable_data;
  std::vector<uint8_t> snapshots;
  std::string expected;  // what the tasks sent to line 1, in the order read
  unsigned cable_senders = 0;
};

bool is_broken(const std::string& packet) { return packet.size() < sizeof(Request); }

Request header_of(const std::string& packet) {
  Request r{};
  std::memcpy(&r, packet.data(), sizeof r);
  return r;
}

bool takes_reply(const Request& r) { return r.op != OP_LINE_SEND && r.op != OP_RING_ROOM; }

// What a load's result must be with the programs directory empty.
int32_t expected_load_result(const Request& r, const std::string& packet) {
  std::string command = packet.substr(sizeof r);
  if (r.length > 0 || command.size() > MAX_COMMAND) return -2;
  std::istringstream words(command);
  std::string first;
  if (!(words >> first)) return -2;
  if (first.find('/') != std::string::npos || first.find('\\') != std::string::npos ||
      first.find("..") != std::string::npos)
    return -2;
  return -1;
}

// The kernel has read one more packet of the task.
void read_by_kernel(Run& run, int slot, Sent s) {
  Peer& p = run.peers[slot];
  if (is_broken(s.bytes)) {
    p.broken = true;
    return;
  }
  Request r = header_of(s.bytes);
  if (r.op == OP_LOAD) p.load_result = expected_load_result(r, s.bytes);
  if (r.op == OP_LOAD_RESULT) s.load_result = p.load_result;
  if (r.op == OP_LINE_SEND && r.a == CABLE_LINE) {
    run.expected += s.bytes.substr(sizeof r);
    run.cable_senders |= 1u << slot;
  }
  if (takes_reply(r)) p.awaiting.push_back(std::move(s));
}

// Moves what the kernel has read of each task's packets on: the unread
// ones are the last ones sent, as many bytes as wait in its socket.
void settle(Run& run) {
  for (int slot = 0; slot < 2; ++slot) {
    Peer& p = run.peers[slot];
    if (p.unread.empty()) continue;
    auto it = kernel::tasks.find(p.id);
    if (it == kernel::tasks.end() || it->second.gone) {
      // It went on a broken call: that one and the ones before it were read.
      while (!p.unread.empty() && !p.broken) {
        read_by_kernel(run, slot, std::move(p.unread.front()));
        p.unread.pop_front();
      }
      FUZZ_CHECK(p.broken);
      p.unread.clear();
      continue;
    }
    int waiting = 0;
    FUZZ_CHECK(ioctl(it->second.sock.get(), FIONREAD, &waiting) == 0);
    size_t total = 0;
    for (const Sent& s : p.unread) total += s.bytes.size();
    while (total > static_cast<size_t>(waiting)) {
      total -= p.unread.front().bytes.size();
      read_by_kernel(run, slot, std::move(p.unread.front()));
      p.unread.pop_front();
    }
    FUZZ_CHECK(total == static_cast<size_t>(waiting));
    // What a task that does not wait has sent is read.
    if (!p.unread.empty()) FUZZ_CHECK(it->second.wait != kernel::TaskWait::none || it->second.stalled_line >= 0);
  }
}

void check_reply(const Sent& s, int32_t value, size_t payload) {
  Request r = header_of(s.bytes);
  FUZZ_CHECK(payload <= MAX_MESSAGE);
  if (r.op != OP_MSG_RECEIVE) FUZZ_CHECK(payload == 0);
  switch (r.op) {
    case OP_MSG_RECEIVE:
      if (r.b == 0) {
        FUZZ_CHECK(value == 0 || value == bbs::MSG_CALL_AGAIN);
        FUZZ_CHECK(payload == 0);
      } else {
        FUZZ_CHECK(value >= 0 && static_cast<size_t>(value) == payload && value <= r.b);
      }
      return;
    case OP_MSG_WAITING: FUZZ_CHECK(value >= 0 && static_cast<size_t>(value) <= kernel::CHANNEL_DEPTH); return;
    case OP_LOAD: FUZZ_CHECK(value == 1); return;
    case OP_LOAD_RESULT: FUZZ_CHECK(value == s.load_result); return;
    case OP_YIELD:
    case OP_WAIT_WAKE:
    case OP_WAKE:
    case OP_SET_MODE:
    case OP_MSG_SEND:
    case OP_LOCK:
    case OP_UNLOCK:
    case OP_LINE_CONTROL:
    case OP_PURGE_OUTPUT:
    case OP_PURGE_INPUT: FUZZ_CHECK(value == 0); return;
    default: FUZZ_CHECK(value == -1); return;
  }
}

void read_replies(Run& run) {
  for (Peer& p : run.peers) {
    if (p.fd < 0) continue;
    for (;;) {
      uint8_t buffer[sizeof(int32_t) + MAX_MESSAGE + 64];
      iovec iov{buffer, sizeof buffer};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      ssize_t n = recvmsg(p.fd, &msg, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The kernel closed its end (a reset when packets of ours were
      // unread): only after a broken call.
      if (n == 0 || (n < 0 && errno == ECONNRESET)) {
        FUZZ_CHECK(p.broken);
        FUZZ_CHECK(!kernel::task_alive(p.id));
        break;
      }
      FUZZ_CHECK(n > 0);
      FUZZ_CHECK(!(msg.msg_flags & MSG_TRUNC));
      FUZZ_CHECK(static_cast<size_t>(n) >= sizeof(int32_t));
      FUZZ_CHECK(!p.awaiting.empty());  // a reply to no call
      int32_t value;
      std::memcpy(&value, buffer, sizeof value);
      check_reply(p.awaiting.front(), value, static_cast<size_t>(n) - sizeof value);
      p.awaiting.pop_front();
    }
    if (!kernel::task_alive(p.id)) continue;
    // Only a call that waits is left unanswered, and only while its task waits.
    const kernel::Task& t = kernel::tasks.at(p.id);
    FUZZ_CHECK(p.awaiting.size() <= 1);
    FUZZ_CHECK(p.awaiting.empty() == (t.wait == kernel::TaskWait::none));
    if (!p.awaiting.empty()) {
      uint8_t op = header_of(p.awaiting.front().bytes).op;
      FUZZ_CHECK(op == OP_YIELD || op == OP_WAIT_WAKE || op == OP_LOCK);
    }
  }
}

void read_cable(Run& run) {
  uint8_t buffer[16384];
  for (;;) {
    ssize_t n = recv(run.cable, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    uint8_t data[sizeof buffer];
    size_t k = kernel::cable_decode(run.decoder, buffer, static_cast<size_t>(n), data, run.snapshots);
    run.cable_data.append(reinterpret_cast<const char*>(data), k);
  }
  // Nothing waits in the kernel for a cable that is read as fast.
  FUZZ_CHECK(kernel::lines[CABLE_LINE].out.bytes == 0);
}

// The kernel's event loop for its tasks, until nothing is ready.
void run_loop() {
  std::vector<kernel::PollEntry> entries;
  std::vector<pollfd> fds;
  for (int pass = 0;; ++pass) {
    FUZZ_CHECK(pass < 1000);  // the loop would spin
    entries.clear();
    kernel::tasks_poll(entries);
    fds.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) fds[i] = pollfd{entries[i].fd, entries[i].events, 0};
    int n = poll(fds.data(), fds.size(), 0);
    if (n <= 0) break;
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) entries[i].ready(fds[i].revents);
    kernel::sync_line_records();
  }
}

void step(Run& run) {
  run_loop();
  settle(run);
  read_replies(run);
  read_cable(run);
}

void start_peer(Run& run, int slot, uint16_t parent) {
  int sv[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) == 0);
  Peer& p = run.peers[slot];
  uint16_t line = p.line;
  p = Peer{};
  p.line = line;
  p.fd = sv[1];
  p.id = kernel::add_task_on_socket(line, sv[0], "fuzz", parent);
  FUZZ_CHECK(p.id != 0);
}

// Nothing of a gone task is left in the kernel.
void check_gone(uint16_t id) {
  FUZZ_CHECK(!kernel::task_alive(id));
  FUZZ_CHECK(kernel::tasks.count(id) == 0);
  FUZZ_CHECK(kernel::lock_holder() != id);
  for (const kernel::Message& m : kernel::channels.init)
    FUZZ_CHECK(m.addressee != id && !(m.addressee == 0 && m.sender == id));
  for (const kernel::Line& l : kernel::lines)
    for (uint16_t t : l.tasks) FUZZ_CHECK(t != id);
}

void hang_up(Run& run, int slot) {
  Peer& p = run.peers[slot];
  close(p.fd);
  p.fd = -1;
  p.unread.clear();  // a task that waits is not read again
  run_loop();
  check_gone(p.id);
}

size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

std::string& work_dir() {
  static std::string dir;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  std::string pattern = (fuzz::scratch_base() / "corvane-fuzz-tasks-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  work_dir() = pattern;
  fuzz::fs::create_directory(pattern + "/programs");
  std::atexit([] {
    std::error_code ec;
    fuzz::fs::remove_all(work_dir(), ec);
  });
  kernel::reset_settings();
  kernel::settings.lines = LINE_COUNT;
  kernel::settings.host_lines = {{1, "tcp:127.0.0.1:9"}, {2, "tcp:127.0.0.1:9"}};
  kernel::settings.programs = pattern + "/programs";
  // The kernel's log goes to standard output: kept only when asked for.
  if (!std::getenv("CORVANE_FUZZ_LOG")) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    FUZZ_CHECK(null >= 0 && dup2(null, 1) == 1);
    close(null);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t descriptors = open_descriptors();
  std::string error;
  kernel::connect_rooms();
  FUZZ_CHECK(kernel::lines_setup(error));
  kernel::reset_tasks();
  Run run;
  int sv[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) == 0);
  kernel::lines[CABLE_LINE].fd = sv[0];
  kernel::lines[CABLE_LINE].up = true;
  run.cable = sv[1];

  run.peers[0].line = static_cast<uint16_t>(data[0] % LINE_COUNT);
  run.peers[1].line = static_cast<uint16_t>(data[0] / LINE_COUNT % LINE_COUNT);
  start_peer(run, 0, 0);
  start_peer(run, 1, 0);
  size_t at = 1;
  while (at + 2 <= size) {
    uint16_t w = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    at += 2;
    const int slot = w >> 15;
    Peer& p = run.peers[slot];
    if (w & 0x4000) {
      const uint16_t line = static_cast<uint16_t>((w >> 3) % LINE_COUNT);
      switch (w & 3) {
        case 0: {
          int64_t next = INT64_MAX;
          kernel::tasks_timers(kernel::now_ms() + YIELD_TIMEOUT_MS + 1, next);
          kernel::sync_line_records();
          break;
        }
        case 1:
          hang_up(run, slot);
          start_peer(run, slot, (w & 4) ? run.peers[1 - slot].id : 0);
          break;
        case 2: {
          uint8_t byte = static_cast<uint8_t>(w >> 5);
          kernel::line_input(line, &byte, 1);
          break;
        }
        case 3: kernel::reset_line_record(line); break;
      }
    } else {
      const bool stretched = (w & 0x2000) != 0;
      size_t n = std::min<size_t>(stretched ? w & 0xFFu : w & 0x1FFFu, size - at);
      std::string packet(reinterpret_cast<const char*>(data + at), n);
      at += n;
      if (stretched) {
        packet.append(((w >> 8) & 0x1Fu) * 512, n > 0 ? packet.back() : '\0');
        if (packet.size() > MAX_PACKET) packet.resize(MAX_PACKET);
      }
      if (p.unread.size() < MAX_UNREAD && !p.broken &&
          send(p.fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size()))
        p.unread.push_back(Sent{std::move(packet)});
    }
    step(run);
  }

  // Every task hangs up.
  for (int slot = 0; slot < 2; ++slot) {
    if (run.peers[slot].fd >= 0) close(run.peers[slot].fd);
    run.peers[slot].fd = -1;
    run.peers[slot].unread.clear();
  }
  run_loop();
  for (const Peer& p : run.peers) check_gone(p.id);
  FUZZ_CHECK(kernel::tasks.empty());
  FUZZ_CHECK(kernel::lock_holder() == 0);
  FUZZ_CHECK(kernel::channels.init.empty());
  for (int line = 0; line < LINE_COUNT; ++line) {
    FUZZ_CHECK(kernel::lines[line].tasks.empty());
    FUZZ_CHECK(kernel::line_record(static_cast<uint16_t>(line)).task.get() == 0);
  }
  // The cable carried what was sent to it.
  read_cable(run);
  if (run.cable_senders == 1 || run.cable_senders == 2)
    FUZZ_CHECK(run.cable_data == run.expected);
  else
    FUZZ_CHECK(run.cable_data.size() == run.expected.size());
  const uint8_t outputs =
      static_cast<uint8_t>(kernel::CABLE_RTS | (kernel::lines[CABLE_LINE].host_port.dtr ? kernel::CABLE_DTR : 0));
  if (run.snapshots.empty())
    FUZZ_CHECK(!kernel::lines[CABLE_LINE].host_port.dtr);
  else
    FUZZ_CHECK(run.snapshots.back() == outputs);

  // A new task takes the critical section at once, and gives it back by going.
  run.peers[0].line = 0;
  start_peer(run, 0, 0);
  Request lock{};
  lock.op = OP_LOCK;
  FUZZ_CHECK(send(run.peers[0].fd, &lock, sizeof lock, MSG_DONTWAIT) == sizeof lock);
  run.peers[0].unread.push_back(Sent{std::string(reinterpret_cast<const char*>(&lock), sizeof lock)});
  step(run);
  FUZZ_CHECK(run.peers[0].awaiting.empty() && kernel::lock_holder() == run.peers[0].id);
  hang_up(run, 0);
  FUZZ_CHECK(kernel::lock_holder() == 0 && kernel::tasks.empty());

  kernel::lines_teardown();
  close(run.cable);
  kernel::reset_tasks();
  FUZZ_CHECK(open_descriptors() == descriptors);
  return 0;
}
