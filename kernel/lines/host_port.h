// Host lines: the cable to a host. "tcp:ADDR:PORT" dials the host, which
// listens, and dials again after a pause whenever the connection drops or
// cannot be made; the line control travels in-band (cable_framing.h), a
// snapshot sent on connect and on every change. "serial:DEVICE" opens the
// device raw at 38400 8N1 and drives its DTR.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/lines/watch_set.h"

namespace kernel {

struct Line;

void host_ports_start();
void host_poll(std::vector<PollEntry>& entries);
void host_timers(int64_t now, int64_t& next);
// The outputs a snapshot shows now (RTS always, DTR as set).
uint8_t host_outputs(const Line& l);
void host_set_dtr(uint16_t line, bool on);
// Reads and drops what the cable has delivered and the kernel has not
// read yet (a purge of the line's input); returns the data bytes dropped.
size_t host_drop_backlog(uint16_t line);
// A write to the port failed: drop the connection and dial again.
void host_port_failed(uint16_t line);

}  // namespace kernel
