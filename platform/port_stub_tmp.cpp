/*
 * Refuses both kinds of port: each opener puts the address and a reason in error and returns null.
 */
#include "platform/port_backends.h"
namespace platform {
std::unique_ptr<Port> open_tcp_port(const std::string& where, std::string& error) { error = "tcp:" + where + ": not built yet"; return nullptr; }
std::unique_ptr<Port> open_serial_port(const std::string& device, std::string& error) { error = "serial:" + device + ": not built yet"; return nullptr; }
}
