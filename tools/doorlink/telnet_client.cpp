/*
 * Speaks the client end of telnet through libtelnet, which parses the input and reports its
 * results through one callback. from_server and from_caller lend their output strings to the
 * object for the length of one call; the callback appends text to one and wire bytes to the other,
 * and the pointers are null again afterwards. The one negotiated fact this class keeps between
 * calls is whether the server asked for binary, which decides how a CR is sent.
 */
#include "tools/doorlink/telnet_client.h"

#include <libtelnet.h>

namespace doorlink {
namespace {

// What the client will do itself (us) and let the server do (him).
const telnet_telopt_t OPTIONS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NEW_ENVIRON, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

TelnetClient::TelnetClient(std::string user, std::string terminal)
    : user_(std::move(user)), terminal_(std::move(terminal)) {
  telnet_ = telnet_init(OPTIONS, &TelnetClient::on_event, 0, this);
}

TelnetClient::~TelnetClient() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetClient::on_event(telnet_t*, telnet_event_t* ev, void* self) { static_cast<TelnetClient*>(self)->event(ev); }

void TelnetClient::event(telnet_event_t* ev) {
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (to_caller_) to_caller_->append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_SEND:
      if (to_server_) to_server_->append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_DO:
      // DO and DONT are about what we send, so only they move this flag; the server's own WILL
      // BINARY leaves it alone.
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) binary_out_ = true;
      if (ev->neg.telopt == TELNET_TELOPT_NAWS) {
        // Width then height, each two bytes with the high one first: 0, 80 is 80 columns and 0, 24
        // is 24 rows.
        static const char WINDOW[] = {0, 80, 0, 24};
        telnet_begin_sb(telnet_, TELNET_TELOPT_NAWS);
        telnet_send(telnet_, WINDOW, sizeof WINDOW);
        telnet_finish_sb(telnet_);
      }
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) binary_out_ = false;
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, terminal_.c_str());
      break;
    case TELNET_EV_SUBNEGOTIATION:
      // Any SEND of the environment is answered with USER alone (read
      // from the raw subnegotiation: not every library version parses it).
      if (ev->sub.telopt == TELNET_TELOPT_NEW_ENVIRON && ev->sub.size >= 1 &&
          ev->sub.buffer[0] == TELNET_ENVIRON_SEND) {
        std::string is = {static_cast<char>(TELNET_ENVIRON_IS), static_cast<char>(TELNET_ENVIRON_VAR)};
        is += "USER";
        is += static_cast<char>(TELNET_ENVIRON_VALUE);
        is += user_;
        telnet_begin_sb(telnet_, TELNET_TELOPT_NEW_ENVIRON);
        telnet_send(telnet_, is.data(), is.size());
        telnet_finish_sb(telnet_);
      }
      break;
    default: break;  // warnings, errors and other subnegotiations: nothing for the caller
  }
}

void TelnetClient::from_server(const char* bytes, size_t n, std::string& to_caller, std::string& to_server) {
  to_caller_ = &to_caller;
  to_server_ = &to_server;
  telnet_recv(telnet_, bytes, n);
  to_caller_ = nullptr;
  to_server_ = nullptr;
}

void TelnetClient::from_caller(const char* bytes, size_t n, std::string& to_server) {
  to_server_ = &to_server;
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    // Outside binary mode the input is cut after each CR: "a", CR, "b" goes out as "a" CR, then
    // NUL, then "b". The NUL follows at once, so a CR that ends one call leaves nothing to
    // remember for the next.
    if (bytes[i] != '\r' || binary_out_) continue;
    telnet_send(telnet_, bytes + from, i + 1 - from);
    telnet_send(telnet_, "", 1);  // the NUL after a CR
    from = i + 1;
  }
  if (from < n) telnet_send(telnet_, bytes + from, n - from);
  to_server_ = nullptr;
}

}  // namespace doorlink
