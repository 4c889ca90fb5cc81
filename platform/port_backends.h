// port_backends - the two kinds of port open_port makes.
//
//   open_tcp_port    - "ADDR:PORT": listen there for the one cable
//                      connection (ADDR empty: 127.0.0.1)
//   open_serial_port - a serial device path, 8N1, raw, carrier = DCD
//
// Both return null with the reason in `error` when they cannot.
#pragma once
#include <memory>
#include <string>

#include "platform/port.h"

namespace platform {

std::unique_ptr<Port> open_tcp_port(const std::string& where, std::string& error);
std::unique_ptr<Port> open_serial_port(const std::string& device, std::string& error);

}  // namespace platform
