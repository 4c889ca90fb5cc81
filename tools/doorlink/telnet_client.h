// The telnet client's side of a connection: the server's options answered
// here and never passed to the caller. It lets the server echo and
// suppress go-ahead, speaks binary both ways when asked, tells its
// terminal type, an 80 by 24 window and, to a server that asks for the
// environment, the caller's name as USER; every other option is refused.
// The caller's bytes go out with IAC doubled and CR as CR NUL (a CR alone
// in binary mode).
#pragma once
#include <cstddef>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace doorlink {

class TelnetClient {
 public:
  TelnetClient(std::string user, std::string terminal);
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  // Bytes from the server: what the caller sees is appended to
  // `to_caller`, the answers to the server's options to `to_server`.
  void from_server(const char* bytes, size_t n, std::string& to_caller, std::string& to_server);
  // The caller's keys, as they go to the server.
  void from_caller(const char* bytes, size_t n, std::string& to_server);

 private:
  static void on_event(telnet_t* t, telnet_event_t* ev, void* self);
  void event(telnet_event_t* ev);

  telnet_t* telnet_ = nullptr;
  std::string user_;
  std::string terminal_;
  bool binary_out_ = false;
  std::string* to_caller_ = nullptr;
  std::string* to_server_ = nullptr;
};

}  // namespace doorlink
