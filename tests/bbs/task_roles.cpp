#include "tests/bbs/task_roles.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bbs/kernel_services.h"
#include "records/le.h"

namespace task_roles {
namespace {

using Clock = std::chrono::steady_clock;

struct Init {
  uint8_t raw[bbs::MESSAGE_ROOM] = {};
  uint16_t length = 0;
  bbs::InitMessage m{};
};

// Waits for the initialisation message on channel 1 as the link does.
Init wait_init() {
  Init init;
  for (;;) {
    if (bbs::msg_waiting(bbs::CHANNEL_INIT)) {
      uint16_t n = bbs::msg_receive(bbs::CHANNEL_INIT, init.raw, sizeof init.raw);
      if (n >= sizeof(bbs::InitMessage) && n != bbs::MSG_CALL_AGAIN && records::get_u16(init.raw) == bbs::MSG_INIT) {
        init.length = n;
        std::memcpy(&init.m, init.raw, sizeof init.m);
        return init;
      }
    }
    bbs::yield_task();
  }
}

void record(const std::string& path, const std::string& key, const std::string& value) {
  std::ofstream(path, std::ios::app) << key << "=" << value << "\n";
}
void record(const std::string& path, const std::string& key, long value) { record(path, key, std::to_string(value)); }

bool file_has(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

void send_header(uint16_t channel, uint16_t type, uint16_t line) {
  uint8_t m[4];
  records::put_u16(m, type);
  records::put_u16(m + 2, line);
  bbs::msg_send(channel, m, sizeof m);
}

void send_text(uint16_t channel, uint16_t type, uint16_t line, const std::string& text) {
  std::string m(4, '\0');
  records::put_u16(reinterpret_cast<uint8_t*>(m.data()), type);
  records::put_u16(reinterpret_cast<uint8_t*>(m.data()) + 2, line);
  m += text;
  m += '\0';
  bbs::msg_send(channel, m.data(), static_cast<uint16_t>(m.size()));
}

long since_ms(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

uint16_t own_task() { return static_cast<uint16_t>(std::atoi(getenv("BBS_TASK") ? getenv("BBS_TASK") : "0")); }

int load_and_wait(const std::string& command) {
  int16_t r = bbs::load_program(command.c_str(), 4, 1);
  if (r != 1) return r;
  for (;;) {
    int16_t v = bbs::load_result();
    if (v != 0) return v;
    bbs::yield_task();
  }
}

// init OUT: what the initialisation message and the tables show.
int role_init(int, char** argv) {
  std::string out = argv[1];
  Init init = wait_init();
  const bbs::InitMessage& m = init.m;
  uint16_t line = m.line.get_unsigned();
  record(out, "length", init.length);
  record(out, "line", line);
  record(out, "input_channel", m.input_channel.get_unsigned());
  record(out, "output_channel", m.output_channel.get_unsigned());
  record(out, "line_count", m.line_count.get_unsigned());
  bbs::LineRecord* lines = bbs::line_table_at(m.line_table);
  bbs::UserRecord* users = bbs::user_table_at(m.user_table);
  record(out, "tables", lines && users ? 1 : 0);
  if (lines) {
    record(out, "record_input_channel", lines[line].input_channel.get_unsigned());
    record(out, "record_output_channel", lines[line].output_channel.get_unsigned());
    record(out, "record_task_is_own", lines[line].task.get_unsigned() == own_task() ? 1 : 0);
  }
  bbs::FarAddress nowhere{};
  bbs::FarAddress past = m.line_table;
  past.segment = past.segment.get_unsigned() + 0x1000;
  record(out, "nowhere_is_null", !bbs::line_table_at(nowhere) && !bbs::user_table_at(nowhere) ? 1 : 0);
  record(out, "past_is_null", !bbs::line_table_at(past) ? 1 : 0);
  bbs::set_task_mode(2);
  bbs::set_task_mode(4);
  record(out, "done", 1);
  return 0;
}

// idle OUT: how many yields one second of doing nothing takes.
int role_idle(int, char** argv) {
  std::string out = argv[1];
  Init init = wait_init();
  uint16_t line = init.m.line.get_unsigned();
  auto start = Clock::now();
  long yields = 0;
  while (since_ms(start) < 1000) {
    bbs::line_ready(line);
    bbs::msg_waiting(init.m.input_channel.get_unsigned());
    bbs::yield_task();
    ++yields;
  }
  record(out, "yields", yields);
  return 0;
}

// waiter OUT: loads a waker and sleeps in wait_wake until it is woken.
int role_waiter(int, char** argv) {
  std::string out = argv[1];
  wait_init();
  std::string command = "PROBE.EXE waker " + std::to_string(own_task());
  record(out, "load", load_and_wait(command) > 0 ? 1 : 0);
  auto start = Clock::now();
  bbs::wait_wake();
  record(out, "woken_after_ms", since_ms(start));
  return 0;
}

// waker ID: lets the other task fall asleep, then wakes it.
int role_waker(int, char** argv) {
  uint16_t id = static_cast<uint16_t>(std::atoi(argv[1]));
  wait_init();
  auto start = Clock::now();
  while (since_ms(start) < 300) bbs::yield_task();
  bbs::wake_task(30000);  // not running: the kernel logs it
  bbs::wake_task(id);
  return 0;
}

// lock-a OUT: takes the critical section, starts lock-b, keeps the
// section over several yields until lock-b is seen asking for it.
int role_lock_a(int, char** argv) {
  std::string out = argv[1];
  wait_init();
  bbs::kernel_lock();
  load_and_wait("PROBE.EXE lock-b " + out);
  while (!file_has(out, "b=asking")) bbs::yield_task();
  for (int i = 0; i < 5; ++i) bbs::yield_task();
  record(out, "a", "unlocking");
  bbs::kernel_unlock();
  return 0;
}

// lock-die OUT: like lock-a, but ends without giving the section back.
int role_lock_die(int, char** argv) {
  std::string out = argv[1];
  wait_init();
  bbs::kernel_lock();
  load_and_wait("PROBE.EXE lock-b " + out);
  while (!file_has(out, "b=asking")) bbs::yield_task();
  for (int i = 0; i < 3; ++i) bbs::yield_task();
  record(out, "a", "dying");
  _exit(3);
}

int role_lock_b(int, char** argv) {
  std::string out = argv[1];
  wait_init();
  record(out, "b", "asking");
  bbs::kernel_lock();
  record(out, "b", "locked");
  bbs::kernel_unlock();
  return 0;
}

// lock-hog OUT: takes the critical section and keeps it for ever, deaf
// to SIGTERM.
int role_lock_hog(int, char** argv) {
  std::string out = argv[1];
  wait_init();
  signal(SIGTERM, SIG_IGN);
  bbs::kernel_lock();
  record(out, "hog", "locked");
  for (;;) bbs::yield_task();
}

// messages OUT: queueing, cutting to the room, call-again, and the
// messages the kernel refuses or logs.
int role_messages(int, char** argv) {
  std::string out = argv[1];
  Init init = wait_init();
  uint16_t line = init.m.line.get_unsigned();
  uint16_t input = init.m.input_channel.get_unsigned();
  record(out, "waiting_empty", bbs::msg_waiting(input));
  send_text(input, 1, line, "first message");
  send_text(input, 1, line, "second");
  send_header(input, 8, line);
  record(out, "waiting_three", bbs::msg_waiting(input));
  uint8_t buf[bbs::MESSAGE_ROOM];
  uint16_t n = bbs::msg_receive(input, buf, sizeof buf);
  record(out, "first_length", n);
  record(out, "first_text", std::string(reinterpret_cast<char*>(buf) + 4));
  std::memset(buf, 0, sizeof buf);
  n = bbs::msg_receive(input, buf, 6);
  record(out, "cut_length", n);
  record(out, "cut_bytes", std::string(reinterpret_cast<char*>(buf) + 4, 2));
  record(out, "no_room", bbs::msg_receive(input, buf, 0));
  n = bbs::msg_receive(input, buf, sizeof buf);
  record(out, "stop_length", n);
  record(out, "stop_type", records::get_u16(buf));
  record(out, "empty_receive", bbs::msg_receive(input, buf, sizeof buf));
  // Channel 1: a message sent there waits for the sender's next load, and
  // only the sender sees it meanwhile.
  send_text(bbs::CHANNEL_INIT, 7, line, "forwarded");
  record(out, "own_channel1", bbs::msg_waiting(bbs::CHANNEL_INIT));
  n = bbs::msg_receive(bbs::CHANNEL_INIT, buf, sizeof buf);
  record(out, "taken_back", std::string(reinterpret_cast<char*>(buf) + 4));
  // What the kernel logs or refuses.
  send_text(bbs::CHANNEL_LOG, bbs::MSG_LOG, line, "hello from the messages role");
  send_header(bbs::CHANNEL_LOG, bbs::MSG_LINK_ACTIVE, line);
  send_header(bbs::CHANNEL_LOG, 77, line);
  send_header(60000, 1, line);
  uint8_t one = 1;
  bbs::msg_send(input, &one, 1);
  static uint8_t big[5000];
  bbs::msg_send(input, big, sizeof big);
  send_text(init.m.output_channel.get_unsigned(), bbs::MSG_TEXT, line, "text for nobody");
  send_header(init.m.output_channel.get_unsigned(), 99, line);
  record(out, "after_refusals", bbs::msg_waiting(input));
  record(out, "done", 1);
  return 0;
}

// loader OUT: a load that passes its channel-1 message on, and loads that
// fail (the message then taken back).
int role_loader(int, char** argv) {
  std::string out = argv[1];
  Init init = wait_init();
  bbs::msg_send(bbs::CHANNEL_INIT, init.raw, sizeof init.raw);
  record(out, "load_answer", bbs::load_program(("PROBE.EXE child " + out).c_str(), 4, 1));
  int16_t r = 0;
  while ((r = bbs::load_result()) == 0) bbs::yield_task();
  record(out, "load_result_positive", r > 0 ? 1 : 0);
  record(out, "channel1_after_load", bbs::msg_waiting(bbs::CHANNEL_INIT));

  bbs::msg_send(bbs::CHANNEL_INIT, init.raw, sizeof init.raw);
  record(out, "missing_answer", bbs::load_program("NOSUCH.EXE 1 2", 4, 1));
  record(out, "missing_result", bbs::load_result());
  uint8_t buf[bbs::MESSAGE_ROOM];
  record(out, "taken_back_length", bbs::msg_receive(bbs::CHANNEL_INIT, buf, sizeof buf));
  record(out, "escape_result", load_and_wait("../programs/probe child x"));
  record(out, "slash_result", load_and_wait("/bin/sh -c true"));
  record(out, "empty_result", load_and_wait("   "));
  return 0;
}

int role_child(int, char** argv) {
  std::string out = argv[1];
  Init init = wait_init();
  record(out, "child_length", init.length);
  record(out, "child_line", init.m.line.get_unsigned());
  return 0;
}

// line-io OUT LINE: bytes, line control and purges on a host line whose
// far end is the test.
int role_line_io(int, char** argv) {
  std::string out = argv[1];
  uint16_t line = static_cast<uint16_t>(std::atoi(argv[2]));
  wait_init();
  bbs::line_control(line, 1);
  const uint8_t bytes[] = {'A', 0xFF, 'B'};
  for (uint8_t b : bytes) bbs::line_send(line, b);
  bbs::yield_task();
  // The test answers with "xyz" and a doubled 0xFF, then a snapshot.
  std::string got;
  while (got.size() < 4) got += static_cast<char>(bbs::line_receive(line));
  record(out, "received", got == std::string("xyz\xFF", 4) ? "xyz-ff" : "other");
  record(out, "ready_after", bbs::line_ready(line) ? 1 : 0);
  record(out, "phase", "purge");
  // The test sends "junk" now; it is purged once it is here.
  while (!bbs::line_ready(line)) bbs::yield_task();
  auto start = Clock::now();
  while (since_ms(start) < 200) bbs::yield_task();
  bbs::line_purge_input(line);
  record(out, "ready_after_purge", bbs::line_ready(line) ? 1 : 0);
  record(out, "phase", "purged");
  uint8_t next = bbs::line_receive(line);
  record(out, "after_purge", std::string(1, static_cast<char>(next)));
  for (char c : std::string("before")) bbs::line_send(line, static_cast<uint8_t>(c));
  bbs::line_purge_output(line);
  for (char c : std::string("END")) bbs::line_send(line, static_cast<uint8_t>(c));
  bbs::line_control(line, 0);
  bbs::yield_task();
  record(out, "done", 1);
  return 0;
}

// backlog OUT LINE GO: the purge of a host line's input drops what the
// cable holds beyond the ring; the line's record shows the cable. The test
// floods the line, makes the file GO once every byte has left it, and
// sends "ok" after the purge, then closes the cable.
int role_backlog(int, char** argv) {
  std::string out = argv[1];
  uint16_t line = static_cast<uint16_t>(std::atoi(argv[2]));
  std::string go = argv[3];
  Init init = wait_init();
  bbs::LineRecord* record_of_line = bbs::line_table_at(init.m.line_table) + line;
  while (record_of_line->carrier.get() == 0) bbs::yield_task();
  record(out, "connections", record_of_line->connections.get());
  while (!std::filesystem::exists(go)) bbs::yield_task();
  bbs::line_purge_input(line);
  record(out, "phase", "purged");
  uint8_t next = bbs::line_receive(line);
  record(out, "after_purge", std::string(1, static_cast<char>(next)));
  auto start = Clock::now();
  while (record_of_line->carrier.get() != 0 && since_ms(start) < 10000) bbs::yield_task();
  record(out, "carrier_after_close", record_of_line->carrier.get());
  return 0;
}

// watch-input OUT: stands in for the loader on a caller's line and
// records the first message on the line's input channel.
int role_watch_input(int, char** argv) {
  std::string out = argv[1];
  Init init = wait_init();
  uint16_t input = init.m.input_channel.get_unsigned();
  record(out, "started_on", init.m.line.get_unsigned());
  for (;;) {
    if (bbs::msg_waiting(input)) {
      uint8_t buf[bbs::MESSAGE_ROOM];
      uint16_t n = bbs::msg_receive(input, buf, sizeof buf);
      if (n >= 4 && n != bbs::MSG_CALL_AGAIN) {
        record(out, "type", records::get_u16(buf));
        record(out, "line", records::get_u16(buf + 2));
        return 0;
      }
    }
    bbs::yield_task();
  }
}

// caller-echo OUT: stands in for the link on a caller's line: takes the
// line's input (type 8 to its output channel), answers each byte with its
// hex code, sends 0xFF once, and on "q" gives the line back (type 4).
int role_caller_echo(int, char** argv) {
  std::string out = argv[1];
  Init init = wait_init();
  uint16_t line = init.m.line.get_unsigned();
  uint16_t output = init.m.output_channel.get_unsigned();
  // What the kernel filled in at login.
  const bbs::UserRecord& u = bbs::user_table_at(init.m.user_table)[line];
  const bbs::LineRecord& l = bbs::line_table_at(init.m.line_table)[line];
  record(out, "name", u.name);
  record(out, "realname", u.realname);
  record(out, "city", u.city);
  record(out, "state", u.state);
  record(out, "homephone", u.homephone);
  record(out, "password_empty", u.password[0] == 0 ? 1 : 0);
  record(out, "birthdate", u.birthdate.get_unsigned());
  record(out, "logons", static_cast<long>(u.logons.get_unsigned()));
  record(out, "usernumber", u.usernumber);
  record(out, "level", u.level.get());
  record(out, "screenlines", u.screenlines.get());
  record(out, "linelength", u.linelength.get());
  record(out, "graphics", l.graphics.get());
  record(out, "minutes_left", l.minutes_left.get());
  send_header(output, bbs::MSG_STOP, line);
  send_text(output, bbs::MSG_TEXT, line, "\rbridged\r");
  std::string seen;
  for (;;) {
    if (!bbs::line_ready(line)) {
      bbs::yield_task();
      continue;
    }
    uint8_t b = bbs::line_receive(line);
    char hex[8];
    std::snprintf(hex, sizeof hex, "<%02X>", b);
    seen += hex;
    for (const char* p = hex; *p; ++p) bbs::line_send(line, static_cast<uint8_t>(*p));
    if (b == 'q') break;
  }
  bbs::line_send(line, 0xFF);
  record(out, "seen", seen);
  send_header(output, bbs::MSG_LOADER_DONE, line);
  return 0;
}

// locked-door OUT: takes the critical section and gives it back, as a
// door's loader does, then is caller-echo.
int role_locked_door(int argc, char** argv) {
  bbs::kernel_lock();
  bbs::kernel_unlock();
  return role_caller_echo(argc, argv);
}

// relay FROM TO: moves every byte of one line to another until stopped.
int role_relay(int, char** argv) {
  uint16_t from = static_cast<uint16_t>(std::atoi(argv[1]));
  uint16_t to = static_cast<uint16_t>(std::atoi(argv[2]));
  Init init = wait_init();
  uint16_t input = init.m.input_channel.get_unsigned();
  for (;;) {
    if (bbs::line_ready(from)) {
      bbs::line_send(to, bbs::line_receive(from));
    } else if (bbs::msg_waiting(input)) {
      return 0;
    } else {
      bbs::yield_task();
    }
  }
}

// calls N OUT: times N msg_waiting calls.
int role_calls(int, char** argv) {
  long n = std::atol(argv[1]);
  std::string out = argv[2];
  Init init = wait_init();
  auto start = Clock::now();
  for (long i = 0; i < n; ++i) bbs::msg_waiting(init.m.input_channel.get_unsigned());
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  record(out, "ns", static_cast<long>(ns));
  return 0;
}

// broken: sends the kernel a call too short to be one.
int role_broken(int, char**) {
  wait_init();
  (void)!write(3, "xy", 2);
  for (;;) pause();
}

// send-only: gathers a byte for line 0 and ends; it goes to the kernel as
// the program ends.
int role_send_only(int, char**) {
  bbs::line_send(0, 'x');
  return 0;
}

// stubborn: yields for ever and heeds no message.
int role_stubborn(int, char**) {
  wait_init();
  for (;;) bbs::yield_task();
}

// serial OUT LINE: "hi" out on a serial host line, three bytes back.
int role_serial(int, char** argv) {
  std::string out = argv[1];
  uint16_t line = static_cast<uint16_t>(std::atoi(argv[2]));
  wait_init();
  bbs::line_control(line, 1);
  bbs::line_send(line, 'h');
  bbs::line_send(line, 'i');
  bbs::line_send(line, 0xFF);
  std::string got;
  while (got.size() < 3) got += static_cast<char>(bbs::line_receive(line));
  record(out, "got", got);
  return 0;
}

// fake-link OUT: announces itself in its line record as a link does, says
// it is leaving (type 20), announces itself again and ends.
int role_fake_link(int, char** argv) {
  std::string out = argv[1];
  Init init = wait_init();
  uint16_t line = init.m.line.get_unsigned();
  bbs::LineRecord& own = bbs::line_table_at(init.m.line_table)[line];
  own.status = bbs::STATUS_LINK_ACTIVE;
  std::memcpy(own.activity, "Pellmir\0A", 9);
  send_header(bbs::CHANNEL_LOG, bbs::MSG_LINK_LEAVING, line);
  record(out, "status_after_leaving", own.status.get());
  record(out, "activity_after_leaving", own.activity);
  own.status = bbs::STATUS_LINK_ACTIVE;
  record(out, "done", 1);
  return 0;
}

struct Role {
  const char* name;
  int arguments;
  int (*run)(int, char**);
};

const Role ROLES[] = {
    {"init", 1, role_init},
    {"idle", 1, role_idle},
    {"waiter", 1, role_waiter},
    {"waker", 1, role_waker},
    {"lock-a", 1, role_lock_a},
    {"lock-b", 1, role_lock_b},
    {"lock-die", 1, role_lock_die},
    {"lock-hog", 1, role_lock_hog},
    {"locked-door", 1, role_locked_door},
    {"messages", 1, role_messages},
    {"loader", 1, role_loader},
    {"child", 1, role_child},
    {"line-io", 2, role_line_io},
    {"watch-input", 1, role_watch_input},
    {"backlog", 3, role_backlog},
    {"caller-echo", 1, role_caller_echo},
    {"relay", 2, role_relay},
    {"calls", 2, role_calls},
    {"broken", 0, role_broken},
    {"stubborn", 0, role_stubborn},
    {"send-only", 0, role_send_only},
    {"serial", 2, role_serial},
    {"fake-link", 1, role_fake_link},
};

}  // namespace

int run_role(int argc, char** argv) {
  for (const Role& r : ROLES)
    if (std::strcmp(argv[0], r.name) == 0) {
      if (argc - 1 < r.arguments) {
        std::fprintf(stderr, "role %s needs %d arguments\n", r.name, r.arguments);
        return 2;
      }
      return r.run(argc, argv);
    }
  std::fprintf(stderr, "no role %s\n", argv[0]);
  return 2;
}

}  // namespace task_roles
