// The kernel's lines: their ports (a telnet caller or the cable to a host),
// their input rings and records in the shared tables file, the bytes
// queued for their ports, and the tasks running on them.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <libtelnet.h>

#include "bbs/shared_tables.h"
#include "kernel/base/cable_framing.h"
#include "kernel/filters/charset.h"
#include "kernel/filters/line_ends.h"
#include "kernel/filters/subnegotiations.h"
#include "kernel/filters/terminal_keys.h"
#include "kernel/base/trace.h"
#include "kernel/lines/tables.h"
#include "platform/fd.h"

namespace kernel {

// Bytes waiting for a port, in the chunks they were encoded in: a purge
// drops whole chunks only, so an escape pair is never cut in two.
struct OutQueue {
  std::deque<std::string> chunks;
  size_t offset = 0;  // bytes of the first chunk already written
  size_t bytes = 0;
};

// Where the kernel is in learning the caller's terminal type.
enum class TerminalTypeStep {
  none,   // not asked (the BBS asks no client)
  asked,  // DO TTYPE sent
  sent,   // the client will: SB TTYPE SEND sent
  done,   // answered, refused or given up
};

struct CallerPort {
  telnet_t* telnet = nullptr;  // none on an rlogin call: its bytes pass as they are
  LineEndFilter filter;
  SubnegotiationFilter subnegotiations;
  bool oversized_logged = false;  // an oversized subnegotiation was logged on this call
  std::string peer;
  std::string source;  // the address the caller is counted by (kernel/callers/sources.h)
  // The caller's character set: on a UTF-8 line what goes out is turned
  // from CP437 into UTF-8 and what comes in back into CP437.
  Charset charset = Charset::cp437;
  Utf8Encoder encoder;
  Utf8Decoder decoder;
  TerminalKeys keys;  // a UTF-8 terminal's keys as a PC terminal sends them
  TerminalTypeStep type_step = TerminalTypeStep::none;
  int64_t type_deadline = 0;
  std::string terminal_type;
  bool web = false;  // from the web page: UTF-8 whatever the user chose on a telnet call
};

struct HostPort {
  bool serial = false;
  std::string address;  // ADDR:PORT or the device
  bool connecting = false;
  int64_t redial_at = 0;
  bool dtr = false;
  CableDecoder decoder;
  int failures = 0;
  // The cable secret this line proves to the host (empty: none), and
  // where the proof is on the connection up now.
  std::string secret;
  CableStep step = CableStep::open;
  int64_t opening_deadline = 0;  // the step must be done by then
  CableOpening opening;
  std::string last_failure;  // the reason last logged for not reaching the host
  bool refused = false;      // the last connection ended in a disagreement about the secret
  bool announce_up = false;  // "cable up" waits for the host's line state
  // The sending side, looked at while bytes wait for the host.
  CableWatch watch;
  int64_t watch_at = 0;
  int64_t not_reading_since = 0;  // 0: the host reads its cable
};

struct Line {
  uint16_t number = 0;
  bool host = false;
  platform::Fd fd;
  bool up = false;           // caller: a caller is on; host: the cable is up
  uint16_t connections = 0;  // host: how many times the cable came up
  OutQueue out;
  bool input_stalled = false;
  bool output_held = false;  // a task's writes wait for this line's output to drain
  bool port_failed = false;  // a write failed; the event loop ends the connection
  int port_errno = 0;        // and why
  bool reset_pending = false;
  bool ending = false;  // the call ends once the last words are out
  int64_t ending_deadline = 0;
  std::string ending_why;
  std::vector<uint16_t> tasks;  // the line's tasks, the latest last
  CallerPort caller;
  HostPort host_port;
  uint16_t input_taken_by = 0;    // the task the line's input was handed to (a bridge)
  bool hung_up = false;           // the caller left while a task still ran
  int64_t end_tasks_at = 0;       // when tasks left on a hung-up line are ended
  bool end_tasks_termed = false;  // SIGTERM sent; SIGKILL next
  uint16_t graphics = 0;
  uint16_t minutes_left = 0;
  bool record_dirty = true;
  bool ring_used = false;        // bytes went into the input ring since its memory was given back
  uint64_t given_back_head = 0;  // the ring's head when its memory was last given back
  uint64_t quiet_head = 0;       // the ring's head at the last look for a quiet ring
  int64_t quiet_look_at = 0;     // when the ring is looked at next
  Trace trace;
};

extern std::vector<Line> lines;

// What the rooms above the lines do with what passes through them, given
// at start-up (kernel/rooms.h); each may be left out.
struct LineHooks {
  // The BBS front keeps a caller's keys in its own memory while it has the
  // line: whether it does, how many more it takes, and the keys.
  bool (*front_holds_input)(uint16_t line) = nullptr;
  size_t (*front_keys_room)(uint16_t line) = nullptr;
  void (*front_keys_arrived)(uint16_t line, const uint8_t* bytes, size_t n) = nullptr;
  // The tasks that sleep on a line look again: input came (or the carrier
  // changed), its output drained, or every line's record changed.
  void (*input_arrived)(uint16_t line) = nullptr;
  void (*output_drained)(uint16_t line) = nullptr;
  void (*wake_all)() = nullptr;
  // A task holds the critical section: the records are not written now.
  bool (*records_locked)() = nullptr;
  // The line table was made or taken down: the rooms' own tables keyed by
  // line start afresh.
  void (*lines_changed)() = nullptr;
  // A host line's cable (kernel/lines/host_port.h): the line control as a
  // snapshot shows it now, DTR set, and what the cable delivered that the
  // kernel has not read dropped (returns the data bytes dropped).
  uint8_t (*host_outputs)(const Line& l) = nullptr;
  void (*host_set_dtr)(uint16_t line, bool on) = nullptr;
  size_t (*host_drop_backlog)(uint16_t line) = nullptr;
};
void lines_set_hooks(LineHooks hooks);

// Output queued beyond this stops the tasks that write to the line.
constexpr size_t OUTPUT_HIGH_WATER = 256 * 1024;

bool lines_setup(std::string& error);
void lines_teardown();

bool valid_line(int line);
// A caller line with no call, no task and no hung-up caller still ending.
bool caller_line_free(uint16_t line);
bbs::LineRecord& line_record(uint16_t line);
bbs::UserRecord& user_record(uint16_t line);

// Bytes that arrived from the line's far end (already decoded).
void line_input(uint16_t line, const uint8_t* bytes, size_t n);
// How many bytes may be read from the port now without overflowing the ring.
size_t line_input_room(uint16_t line);
// Whether the port must not be read for want of room in the ring; the
// reader that empties the ring to half then wakes the kernel.
constexpr size_t INPUT_LOW_ROOM = 4096;
bool line_input_stalled(uint16_t line);
// Bytes for the far end, from a task or the front.
void line_output(uint16_t line, const uint8_t* bytes, size_t n);
void line_output_text(uint16_t line, const std::string& text);
// Bytes for a caller exactly as given, whatever the line's character set
// (the character set question, whose choices are drawn in their own sets).
void line_output_as_is(uint16_t line, const std::string& bytes);
// Already encoded bytes (telnet negotiation, cable snapshots).
void line_queue_raw(uint16_t line, std::string chunk);
// Writes what the port takes now; false when the port failed.
bool line_flush(uint16_t line);
bool line_output_full(uint16_t line);
// A task's writes to the line wait till its output has drained to half
// the high-water mark; the flush that gets it there lets them go on.
void line_hold_writer(uint16_t line);
void line_purge_output(uint16_t line);
// On a host line the purge drops the whole backlog: what waits in the
// ring and what the cable has delivered that the kernel has not read yet.
void line_purge_input(uint16_t line);
// Every few seconds, the memory of input rings that have been used and are
// empty again is given back, so a kernel of many lines holds only what is
// waiting to be read.
void lines_timers(int64_t now, int64_t& next);
void line_control(uint16_t line, bool on);
// The cable of a host line came up or went down: its record shows it and
// whoever sleeps on the line looks again.
void line_carrier_changed(uint16_t line);
// Closes the port and forgets what was queued for it.
void line_close_port(uint16_t line);

// The kernel's fields of the line records (task, channels, graphics,
// minutes_left) are written when no task holds the critical section.
void line_record_changed(uint16_t line);
void sync_line_records();
// Clears the line record and its user record; the kernel fields are
// written again.
void reset_line_record(uint16_t line);

}  // namespace kernel
