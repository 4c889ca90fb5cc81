// listeners - the callers' listening sockets, bound by corvane-run before
// it gives up root (port 23 among them) and handed to every kernel it
// starts; and the check that a node's cable port is free.
#pragma once
#include <string>

#include "platform/fd.h"

namespace corvane_run {

// A listening TCP socket on ADDR:PORT ("[::1]:23" for IPv6); an invalid Fd
// and the reason when it cannot be had.
platform::Fd listen_on(const std::string& address, std::string& why);

// Whether a tcp:ADDR:PORT cable could be listened on now (the host binds it
// itself); the reason when not. Any other port is not looked at.
bool cable_port_free(const std::string& cable, std::string& why);

}  // namespace corvane_run
