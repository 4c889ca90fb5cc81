#include "kernel/lines/lines.h"

#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/lines/channels.h"
#include "kernel/lines/watch_set.h"
#include "kernel/base/log.h"
#include "kernel/base/settings.h"
#include "platform/line_framing.h"

namespace kernel {

std::vector<Line> lines;

namespace {

LineHooks hooks;

bool front_has(uint16_t line) { return hooks.front_holds_input && hooks.front_holds_input(line); }
void input_arrived(uint16_t line) {
  if (hooks.input_arrived) hooks.input_arrived(line);
}
void output_drained(uint16_t line) {
  if (hooks.output_drained) hooks.output_drained(line);
}
void lines_changed() {
  if (hooks.lines_changed) hooks.lines_changed();
}

void write_kernel_fields(uint16_t n) {
  Line& l = lines[n];
  bbs::LineRecord& r = line_record(n);
  if (l.reset_pending) {
    std::memset(&r, 0, sizeof r);
    l.reset_pending = false;
  }
  r.input_channel = input_channel_of(n);
  r.output_channel = output_channel_of(n);
  r.task = l.tasks.empty() ? 0 : l.tasks.back();
  r.graphics = l.graphics;
  r.minutes_left = l.minutes_left;
  r.carrier = l.up ? 1 : 0;
  r.connections = l.connections;
  l.record_dirty = false;
}

}  // namespace

void lines_set_hooks(LineHooks h) { hooks = h; }

bool lines_setup(std::string& error) {
  // An anonymous memory file unless a file is asked for (for debugging):
  // nothing of it outlives the kernel, however it ends.
  tables_path = settings.tables;
  if (!bbs::create_shared_tables(tables_path, static_cast<uint32_t>(settings.lines), tables)) {
    error = "cannot create the tables " + (tables_path.empty() ? std::string("in memory") : "file " + tables_path) +
            ": " + std::strerror(errno);
    tables_path.clear();
    return false;
  }
  lines.clear();
  lines.resize(static_cast<size_t>(settings.lines));
  for (int i = 0; i < settings.lines; ++i) lines[i].number = static_cast<uint16_t>(i);
  for (const HostLineSetting& h : settings.host_lines) {
    Line& l = lines[h.line];
    l.host = true;
    l.host_port.serial = h.port.rfind("serial:", 0) == 0;
    l.host_port.address = h.port.substr(l.host_port.serial ? 7 : 4);
    l.host_port.secret = h.secret;
  }
  for (Line& l : lines) {
    if (!settings.trace_dir.empty() && !trace_open(l.trace, settings.trace_dir, l.number))
      log_line(l.number, "cannot open its trace file in %s: %s", settings.trace_dir.c_str(), std::strerror(errno));
    write_kernel_fields(l.number);
  }
  reset_channels(static_cast<uint16_t>(lines.size()));
  lines_changed();
  return true;
}

void lines_teardown() {
  for (Line& l : lines) {
    line_close_port(l.number);
    trace_close(l.trace);
  }
  lines.clear();
  lines_changed();
  bbs::unmap_shared_tables(tables);
  if (!tables_path.empty()) unlink(tables_path.c_str());
  tables_path.clear();
}

bool caller_line_free(uint16_t line) {
  const Line& l = lines[line];
  return !l.host && !l.fd.valid() && l.tasks.empty() && !l.hung_up;
}

bool valid_line(int line) { return line >= 0 && line < static_cast<int>(lines.size()); }
bbs::LineRecord& line_record(uint16_t line) { return tables.lines()[line]; }
bbs::UserRecord& user_record(uint16_t line) { return tables.users()[line]; }

size_t line_input_room(uint16_t line) {
  return front_has(line) ? hooks.front_keys_room(line) : bbs::ring_room(*tables.ring(line));
}

bool line_input_stalled(uint16_t line) {
  // The front reads its keys as they come, so they pile up only while it
  // waits (a password check, the terminal type); it looks again soon.
  if (front_has(line)) return hooks.front_keys_room(line) < INPUT_LOW_ROOM;
  bbs::LineRing& r = *tables.ring(line);
  if (bbs::ring_room(r) >= INPUT_LOW_ROOM) {
    r.writer_waiting.store(0);
    return false;
  }
  r.writer_waiting.store(1);
  // A reader may have emptied the ring before it could see the flag.
  if (bbs::ring_room(r) >= bbs::RING_SIZE / 2) {
    r.writer_waiting.store(0);
    return false;
  }
  return true;
}

void line_input(uint16_t line, const uint8_t* bytes, size_t n) {
  if (n == 0) return;
  Line& l = lines[line];
  // Keys for the BBS front stay out of the ring (front_keys.cpp).
  if (front_has(line)) {
    hooks.front_keys_arrived(line, bytes, n);
    return;
  }
  trace_bytes(l.trace, "in", bytes, n);
  size_t put = bbs::ring_put(*tables.ring(line), tables.ring_data(line), bytes, n);
  if (put > 0) l.ring_used = true;
  if (put < n) log_line(line, "input ring full: %zu received bytes lost", n - put);
  input_arrived(line);
}

namespace {

void output(uint16_t line, const uint8_t* bytes, size_t n, bool as_is) {
  Line& l = lines[line];
  if (n == 0) return;
  trace_bytes(l.trace, "out", bytes, n);
  if (!l.up || !l.fd.valid()) return;  // no far end: the bytes go nowhere, as on a dead cable
  std::string chunk;
  if (!l.host) {
    std::string utf8;
    if (l.caller.charset == Charset::utf8 && !as_is) {
      encode_utf8(l.caller.encoder, bytes, n, utf8);
      bytes = reinterpret_cast<const uint8_t*>(utf8.data());
      n = utf8.size();
    }
    if (l.caller.telnet) {
      // Every IAC doubled, as libtelnet's telnet_send does on a connection
      // without compression, which the kernel never offers.
      constexpr uint8_t IAC = 255;
      chunk.reserve(n + 16);
      platform::append_doubling(bytes, n, IAC, chunk);
    } else {
      chunk.assign(reinterpret_cast<const char*>(bytes), n);
    }
  } else if (l.host_port.serial) {
    chunk.assign(reinterpret_cast<const char*>(bytes), n);
  } else {
    chunk.reserve(n + 16);
    cable_encode(bytes, n, chunk);
  }
  line_queue_raw(line, std::move(chunk));
}

}  // namespace

void line_output(uint16_t line, const uint8_t* bytes, size_t n) { output(line, bytes, n, false); }

void line_output_text(uint16_t line, const std::string& text) {
  output(line, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

void line_output_as_is(uint16_t line, const std::string& bytes) {
  output(line, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
}

void line_queue_raw(uint16_t line, std::string chunk) {
  Line& l = lines[line];
  if (chunk.empty() || !l.fd.valid()) return;
  l.out.bytes += chunk.size();
  l.out.chunks.push_back(std::move(chunk));
  line_flush(line);
}

bool line_flush(uint16_t line) {
  Line& l = lines[line];
  while (!l.out.chunks.empty() && l.fd.valid() && !l.port_failed) {
    const std::string& c = l.out.chunks.front();
    ssize_t n = l.host && l.host_port.serial
                    ? write(l.fd.get(), c.data() + l.out.offset, c.size() - l.out.offset)
                    : send(l.fd.get(), c.data() + l.out.offset, c.size() - l.out.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      l.port_failed = true;
      l.port_errno = errno;
      break;
    }
    l.out.offset += static_cast<size_t>(n);
    l.out.bytes -= static_cast<size_t>(n);
    if (l.out.offset == c.size()) {
      l.out.chunks.pop_front();
      l.out.offset = 0;
    }
  }
  // However many flushes it takes to get there (a slow caller takes a few
  // kilobytes each).
  if (l.output_held && l.out.bytes < OUTPUT_HIGH_WATER / 2) {
    l.output_held = false;
    output_drained(line);
  }
  return !l.port_failed;
}

bool line_output_full(uint16_t line) { return lines[line].out.bytes >= OUTPUT_HIGH_WATER; }

void line_hold_writer(uint16_t line) { lines[line].output_held = true; }

void line_purge_output(uint16_t line) {
  Line& l = lines[line];
  size_t dropped = 0;
  while (l.out.chunks.size() > (l.out.offset > 0 ? 1u : 0u)) {
    dropped += l.out.chunks.back().size();
    l.out.bytes -= l.out.chunks.back().size();
    l.out.chunks.pop_back();
  }
  trace_note(l.trace, "purge output (" + std::to_string(dropped) + " bytes)");
  // A snapshot of the line control may have been among them; send the
  // current one again so that the host keeps the right carrier.
  if (dropped && l.host && !l.host_port.serial && l.up && hooks.host_outputs)
    line_queue_raw(line, cable_snapshot(hooks.host_outputs(l)));
  output_drained(line);
}

void lines_timers(int64_t now, int64_t& next) {
  constexpr int64_t GIVE_BACK_MS = 5000;
  // A ring that took this much since its memory was last given back gives
  // it back once it is read empty and has taken nothing for a quarter of a
  // second (looked at every quarter of a second till then); less waits for
  // the sweep every five seconds. Giving back a ring that a bulk run is
  // still going through would cost a page fault for every page the run
  // comes back to.
  constexpr uint64_t GIVE_BACK_BYTES = 32 * 1024;
  constexpr int64_t GIVE_BACK_SOON_MS = 250;
  static int64_t give_back_at = 0;
  bool used = false;
  for (Line& l : lines) {
    if (!l.ring_used) continue;
    used = true;
    bbs::LineRing& r = *tables.ring(l.number);
    uint64_t head = r.head.load(std::memory_order_acquire);
    if (head - l.given_back_head < GIVE_BACK_BYTES) continue;
    if (now < l.quiet_look_at) {
      next = std::min(next, l.quiet_look_at);
      continue;
    }
    bool quiet = head == l.quiet_head;  // nothing came since the last look
    l.quiet_head = head;
    l.quiet_look_at = now + GIVE_BACK_SOON_MS;
    if (!quiet || bbs::ring_count(r) != 0) {
      next = std::min(next, l.quiet_look_at);
      continue;
    }
    bbs::ring_give_back(tables, l.number);  // a file that refuses keeps its pages
    l.ring_used = false;
    l.given_back_head = head;
  }
  if (!used) return;  // an idle kernel is not woken for it
  if (give_back_at == 0 || give_back_at > now + GIVE_BACK_MS) give_back_at = now + GIVE_BACK_MS;
  if (now >= give_back_at) {
    bool gave = false;
    for (Line& l : lines) {
      if (!l.ring_used || bbs::ring_count(*tables.ring(l.number)) != 0) continue;
      bbs::ring_give_back(tables, l.number);
      l.ring_used = false;
      l.given_back_head = tables.ring(l.number)->head.load(std::memory_order_acquire);
      gave = true;
    }
    // The lines' output queues held the traffic too: what they freed goes
    // back to the system with the rings' pages.
    if (gave) malloc_trim(0);
    give_back_at = now + GIVE_BACK_MS;
  }
  next = std::min(next, give_back_at);
}

void line_purge_input(uint16_t line) {
  bbs::LineRing& r = *tables.ring(line);
  uint64_t before = bbs::ring_count(r);
  bbs::ring_purge(r);
  size_t backlog = lines[line].host && hooks.host_drop_backlog ? hooks.host_drop_backlog(line) : 0;
  trace_note(lines[line].trace, "purge input (" + std::to_string(before) + " bytes" +
                                    (backlog ? ", " + std::to_string(backlog) + " more from the cable" : "") + ")");
}

void line_carrier_changed(uint16_t line) {
  line_record_changed(line);
  sync_line_records();
  input_arrived(line);
}

void line_control(uint16_t line, bool on) {
  Line& l = lines[line];
  if (!l.host) {
    trace_note(l.trace, on ? "line control on" : "line control off");
    return;
  }
  if (hooks.host_set_dtr) hooks.host_set_dtr(line, on);
}

void line_close_port(uint16_t line) {
  Line& l = lines[line];
  if (l.caller.telnet) {
    telnet_free(l.caller.telnet);
    l.caller.telnet = nullptr;
  }
  loop_close(l.fd);
  l.up = false;
  l.port_failed = false;
  l.port_errno = 0;
  l.input_stalled = false;
  l.out = OutQueue{};
  l.output_held = false;
  output_drained(line);
}

void line_record_changed(uint16_t line) {
  if (valid_line(line)) lines[line].record_dirty = true;
}

void sync_line_records() {
  if (hooks.records_locked && hooks.records_locked()) return;
  for (Line& l : lines)
    if (l.record_dirty || l.reset_pending) write_kernel_fields(l.number);
}

void reset_line_record(uint16_t line) {
  lines[line].reset_pending = true;
  sync_line_records();
  if (hooks.wake_all) hooks.wake_all();
}

}  // namespace kernel
