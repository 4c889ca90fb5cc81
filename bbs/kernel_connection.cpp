// The default backend: a task's connection to the running bbskernel.
//
// Calls go over the socket the kernel handed down (BBS_KERNEL_FD), line
// input is read straight from the shared tables, mapped from the descriptor
// the kernel handed down with it (BBS_KERNEL_TABLES_FD).
// Bytes for line_send are gathered here and go to the kernel in batches,
// in order, before any other call of this task reaches it: a purge or a
// line_control therefore sees every byte sent before it. A batch goes into
// the task's output ring in the tables when it fits, else on the socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bbs/backend.h"
#include "bbs/kernel_services.h"
#include "bbs/kernel_wire.h"
#include "bbs/shared_tables.h"

namespace bbs {
namespace {

using namespace wire;

// A program whose kernel is gone ends with this status: whoever started
// it learns it did not end of its own accord.
constexpr int EXIT_KERNEL_LOST = 1;

bool gave_up = false;  // give_up has begun the program's end
bool exiting = false;  // the connection's last flush runs, inside exit

// Ends the program with a line on standard error. Reached again while exit
// runs (the connection's last flush finds the kernel gone), it ends the
// process there: exit must not be entered twice.
[[noreturn]] void give_up(const char* why, int status = EXIT_KERNEL_LOST) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why);
  std::fflush(stderr);
  if (gave_up || exiting) {
    std::fflush(nullptr);
    _exit(status);
  }
  gave_up = true;
  std::exit(status);
}

class KernelConnection final : public Backend {
 public:
  // Bytes still gathered go to the kernel at the program's end, unless it
  // ends because the kernel is gone.
  ~KernelConnection() override {
    if (fd_ < 0 || gave_up) return;
    exiting = true;
    flush();
  }

  // A task that found lines or their input channels empty sleeps on those
  // lines' doorbells and its own (bbs/shared_tables.h), and the kernel
  // hears nothing of it; a bare yield, or one where this system has no
  // such sleep, goes to the kernel and waits for its answer.
  void yield_task() override {
    connect();
    flush();
    int slept = polled_.empty() ? -1 : sleep_on_bells();
    if (slept < 0) call(OP_YIELD, 0, 0, polled_.data(), polled_.size() * sizeof(uint16_t));
    // A second with nothing: the kernel may have ended without a word (its
    // end of the socket closed is all that says so).
    if (slept == 0) check_kernel();
    for (uint16_t entry : polled_) polled_flag_[polled_line(entry)] = 0;
    polled_.clear();
    if (own_line_ >= 0) own_seen_ = ring_bell_seen(*tables_.ring(static_cast<uint32_t>(own_line_)));
  }
  void wait_wake() override { simple(OP_WAIT_WAKE); }
  void wake_task(uint16_t task) override { simple(OP_WAKE, task); }
  void set_task_mode(uint16_t mode) override { simple(OP_SET_MODE, mode); }
  // A line's input channel is counted in the tables; channel 1 (whose
  // messages have addressees) is asked of the kernel.
  uint16_t msg_waiting(uint16_t channel) override {
    connect();
    uint16_t line = static_cast<uint16_t>((channel - 2) / 2);
    if (channel < 2 || channel % 2 != 0 || line >= tables_.line_count())
      return static_cast<uint16_t>(simple(OP_MSG_WAITING, channel));
    flush();
    uint32_t bell = ring_bell_seen(*tables_.ring(line));
    uint32_t n = tables_.ring(line)->messages.load(std::memory_order_acquire);
    if (n == 0 && !(polled_flag_[line] & 2)) {
      polled_flag_[line] |= 2;
      polled_.push_back(static_cast<uint16_t>(YIELD_CHANNEL | channel));
      note_bell(line, bell);
    }
    return static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFD));
  }
  void msg_send(uint16_t channel, const void* message, uint16_t length) override {
    connect();
    flush();
    if (length > MAX_MESSAGE || (length > 0 && !message))
      call(OP_MSG_SEND, channel, 1, nullptr, 0, length);
    else
      call(OP_MSG_SEND, channel, 0, message, length);
  }
  uint16_t msg_receive(uint16_t channel, void* buffer, uint16_t room) override {
    connect();
    flush();
    if (!buffer) room = 0;
    int32_t v = call(OP_MSG_RECEIVE, channel, room);
    if (v > 0 && v != MSG_CALL_AGAIN) std::memcpy(buffer, reply_payload_, std::min<size_t>(reply_length_, room));
    return static_cast<uint16_t>(v);
  }
  void kernel_lock() override { simple(OP_LOCK); }
  void kernel_unlock() override { simple(OP_UNLOCK); }
  int16_t load_program(const char* command, uint16_t cx, uint16_t dx) override {
    connect();
    flush();
    size_t n = command ? strnlen(command, MAX_COMMAND + 1) : 0;
    if (n > MAX_COMMAND) return static_cast<int16_t>(call(OP_LOAD, cx, dx, nullptr, 0, n));
    return static_cast<int16_t>(call(OP_LOAD, cx, dx, command, n));
  }
  int16_t load_result() override { return static_cast<int16_t>(simple(OP_LOAD_RESULT)); }

  void line_send(uint16_t line, uint8_t byte) override {
    connect();
    if (line >= tables_.line_count()) return;
    if (out_length_ > 0 && (out_line_ != line || out_length_ == MAX_LINE_BATCH)) flush();
    out_line_ = line;
    out_[sizeof(Request) + out_length_++] = byte;
  }
  uint8_t line_receive(uint16_t line) override {
    connect();
    if (line >= tables_.line_count()) return 0;
    uint8_t b = 0;
    LineRing& ring = *tables_.ring(line);
    const uint8_t* data = tables_.ring_data(line);
    for (uint32_t bell = ring_bell_seen(ring); !ring_take(ring, data, b); bell = ring_bell_seen(ring)) {
      note_polled(line, bell);
      yield_task();
    }
    if (ring_room_wanted(ring)) {
      flush();
      Request r{};
      r.op = OP_RING_ROOM;
      r.a = line;
      send_packet(&r, sizeof r);
    }
    return b;
  }
  size_t line_take(uint16_t line, uint8_t* bytes, size_t max, ByteRule& rule) override {
    connect();
    if (line >= tables_.line_count()) return 0;
    LineRing& ring = *tables_.ring(line);
    uint32_t bell = ring_bell_seen(ring);
    size_t n = ring_take_run(
        ring, tables_.ring_data(line), bytes, max, [&] { rule.restart(); }, [&](uint8_t b) { return rule.ends(b); });
    if (n == 0) {
      note_polled(line, bell);
      return 0;
    }
    if (ring_room_wanted(ring)) {
      flush();
      Request r{};
      r.op = OP_RING_ROOM;
      r.a = line;
      send_packet(&r, sizeof r);
    }
    return n;
  }
  void line_send_block(uint16_t line, const uint8_t* bytes, size_t n) override {
    connect();
    if (line >= tables_.line_count()) return;
    while (n > 0) {
      if (out_length_ > 0 && (out_line_ != line || out_length_ == MAX_LINE_BATCH)) flush();
      out_line_ = line;
      size_t k = std::min(n, MAX_LINE_BATCH - out_length_);
      std::memcpy(out_ + sizeof(Request) + out_length_, bytes, k);
      out_length_ += k;
      bytes += k;
      n -= k;
    }
  }
  bool line_ready(uint16_t line) override {
    connect();
    if (line >= tables_.line_count()) return false;
    uint32_t bell = ring_bell_seen(*tables_.ring(line));
    if (ring_count(*tables_.ring(line)) > 0) return true;
    note_polled(line, bell);
    return false;
  }
  void line_control(uint16_t line, uint8_t on) override { simple(OP_LINE_CONTROL, line, on); }
  void line_purge_output(uint16_t line) override { simple(OP_PURGE_OUTPUT, line); }
  void line_purge_input(uint16_t line) override { simple(OP_PURGE_INPUT, line); }

  LineRecord* line_table_at(FarAddress address) override {
    connect();
    return tables_.line_table_at(address);
  }
  UserRecord* user_table_at(FarAddress address) override {
    connect();
    return tables_.user_table_at(address);
  }

 private:
  void connect() {
    if (fd_ >= 0) return;
    const char* fd_text = std::getenv(ENV_FD);
    const char* tables_text = std::getenv(ENV_TABLES);
    if (!fd_text || !tables_text)
      give_up(
          "not started by bbskernel (BBS_KERNEL_FD and BBS_KERNEL_TABLES_FD are not set); "
          "the BBS kernel starts this program as a line task",
          0);
    int fd = descriptor(fd_text);
    int type = 0;
    socklen_t size = sizeof type;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET)
      give_up("BBS_KERNEL_FD does not name the kernel's socket");
    // Nothing this program might start speaks to the kernel in its name.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    platform::Fd tables_fd(descriptor(tables_text));
    if (!tables_fd || tables_fd.get() == fd || !map_shared_tables(tables_fd.get(), tables_))
      give_up("cannot map the kernel's tables (BBS_KERNEL_TABLES_FD)");
    // The mapping stays; the descriptor is not passed on to anything this
    // program might start.
    tables_fd.close();
    polled_flag_.assign(tables_.line_count(), 0);
    bell_seen_.assign(tables_.line_count(), 0);
    // Its own line's bell rings for whatever else ends a yield (a wake-up,
    // a message on a channel it asked the kernel about).
    const char* line_text = std::getenv(ENV_LINE);
    int line = line_text ? descriptor(line_text) : -1;
    own_line_ = line >= 0 && static_cast<uint32_t>(line) < tables_.line_count() ? line : -1;
    if (own_line_ >= 0) own_seen_ = ring_bell_seen(*tables_.ring(static_cast<uint32_t>(own_line_)));
    // Without one (none was free, or an older kernel), output goes on the
    // socket only.
    const char* ring_text = std::getenv(ENV_OUTPUT_RING);
    int slot = ring_text ? descriptor(ring_text) : -1;
    if (slot >= 0 && static_cast<uint32_t>(slot) < tables_.line_count()) {
      output_ring_ = tables_.output_ring(static_cast<uint32_t>(slot));
      socket_sent_ = output_ring_->socket_done.load(std::memory_order_acquire);
    }
    fd_ = fd;
  }

  // A descriptor number from the environment, or -1.
  static int descriptor(const char* text) {
    char* end = nullptr;
    long fd = std::strtol(text, &end, 10);
    // The whole text must be a number: "3" gives 3, while "3x" and an empty text give -1.
    if (*text == 0 || *end != 0 || fd < 0 || fd > 65535) return -1;
    return static_cast<int>(fd);
  }

  // polled_flag_: bit 0 the line was found empty, bit 1 its input
  // channel, since the last yield; bit 2 its bell was read before the
  // first of those looks (bell_seen_).
  void note_polled(uint16_t line, uint32_t bell) {
    if (!(polled_flag_[line] & 1)) {
      polled_flag_[line] |= 1;
      polled_.push_back(line);
      note_bell(line, bell);
    }
  }
  void note_bell(uint16_t line, uint32_t bell) {
    if (polled_flag_[line] & 4) return;  // the first look's value: a ring since then ends the sleep
    polled_flag_[line] |= 4;
    bell_seen_[line] = bell;
  }
  static uint16_t polled_line(uint16_t entry) {
    return (entry & YIELD_CHANNEL) ? static_cast<uint16_t>(((entry & ~YIELD_CHANNEL) - 2) / 2) : entry;
  }

  // Sleeps on the bells of the lines found empty and of its own line,
  // each with the value read before the look: 1 woken, 0 the time
  // passed, -1 this system cannot sleep so.
  int sleep_on_bells() {
    if (own_line_ < 0) return -1;
    LineRing* rings[RING_SLEEP_MAX];
    uint32_t seen[RING_SLEEP_MAX];
    size_t n = 0;
    rings[n] = tables_.ring(static_cast<uint32_t>(own_line_));
    seen[n++] = own_seen_;
    for (uint16_t entry : polled_) {
      uint16_t line = polled_line(entry);
      if (line == own_line_ || !(polled_flag_[line] & 4)) continue;
      if (n == RING_SLEEP_MAX) return -1;
      polled_flag_[line] &= ~4;  // once for the line and its channel
      rings[n] = tables_.ring(line);
      seen[n++] = bell_seen_[line];
    }
    return ring_sleep(rings, seen, n, YIELD_WATCHED_TIMEOUT_MS);
  }

  void check_kernel() {
    char c;
    ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      give_up("lost the connection to the BBS kernel");
  }

  void send_packet(const void* p, size_t n) {
    for (;;) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, so give_up can
      // report it.
      if (send(fd_, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n)) return;
      if (errno != EINTR) give_up("lost the connection to the BBS kernel");
    }
  }

  void flush() {
    if (out_length_ == 0) return;
    // The output ring while the kernel has carried out every LINE_SEND on
    // the socket (what is in the ring is then the oldest output), and the
    // batch fits.
    if (output_ring_ && output_ring_->socket_done.load(std::memory_order_acquire) == socket_sent_ &&
        output_put(*output_ring_, out_line_, out_ + sizeof(Request), out_length_)) {
      out_length_ = 0;
      if (tables_.kernel_sleeps().load(std::memory_order_seq_cst) != 0) {
        Request r{};
        r.op = OP_OUTPUT;
        send_packet(&r, sizeof r);
      }
      return;
    }
    ++socket_sent_;
    Request r{};
    r.op = OP_LINE_SEND;
    r.a = out_line_;
    std::memcpy(out_, &r, sizeof r);
    size_t n = sizeof r + out_length_;
    out_length_ = 0;
    send_packet(out_, n);
  }

  // For calls without a payload. The flush before the call is what keeps earlier line bytes ahead
  // of it.
  int32_t simple(Op op, uint16_t a = 0, uint16_t b = 0) {
    connect();
    flush();
    return call(op, a, b);
  }

  // One request and its reply; the reply's payload lands in reply_payload_.
  int32_t call(Op op, uint16_t a, uint16_t b, const void* payload = nullptr, size_t length = 0, size_t asked = 0) {
    Request r{};
    r.op = op;
    r.a = a;
    r.b = b;
    r.length = static_cast<uint32_t>(asked);
    if (length > MAX_LINE_BATCH) length = MAX_LINE_BATCH;
    std::memcpy(packet_, &r, sizeof r);
    if (length) std::memcpy(packet_ + sizeof r, payload, length);
    send_packet(packet_, sizeof r + length);
    for (;;) {
      ssize_t got = recv(fd_, packet_, sizeof packet_, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < static_cast<ssize_t>(sizeof(Reply))) give_up("lost the connection to the BBS kernel");
      Reply reply;
      std::memcpy(&reply, packet_, sizeof reply);
      reply_length_ = static_cast<size_t>(got) - sizeof reply;
      reply_payload_ = packet_ + sizeof reply;
      return reply.value;
    }
  }

  int fd_ = -1;
  SharedTables tables_;
  uint8_t out_[sizeof(Request) + MAX_LINE_BATCH];
  size_t out_length_ = 0;
  uint16_t out_line_ = 0;
  OutputRing* output_ring_ = nullptr;
  uint32_t socket_sent_ = 0;  // LINE_SENDs sent on the socket
  std::vector<uint8_t> polled_flag_;
  std::vector<uint32_t> bell_seen_;
  int own_line_ = -1;
  uint32_t own_seen_ = 0;
  std::vector<uint16_t> polled_;
  uint8_t packet_[MAX_PACKET + 64];
  const uint8_t* reply_payload_ = nullptr;
  size_t reply_length_ = 0;
};

// Null selects the kernel connection. The pointer is not owned.
Backend* current = nullptr;

}  // namespace

Backend& backend() {
  if (current) return *current;
  // Built on the first call that finds no replacement, so a test that installs its fake beforehand
  // never creates it.
  static KernelConnection connection;
  return connection;
}

// The caller keeps the object alive for as long as it is installed.
void use_backend(Backend* b) { current = b; }

}  // namespace bbs
