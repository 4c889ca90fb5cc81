// fake-link: a stand-in for the link on the host's tcp cable, for trying
// corvane by hand from a terminal.
//
//   fake-link [ADDR:]PORT [--name NAME] [--graphics 0|1] [--minutes N] [--age N] [--raw]
//
// It raises DTR and RTS in-band (FF 03), sends the connection byte 0xA6,
// answers every 0xA7 with 0xE6 and a user-information block, and relays
// the terminal otherwise: keys go to the host (Enter as CR), the host's
// bytes come to the screen with code page 437 shown as UTF-8 (not with
// --raw), and a screen clear also homes the cursor as on a BBS terminal.
// On 0xE5 from the host, or Ctrl-] typed, it drops DTR (FF 00) and
// ends. Form feed becomes a screen clear for a graphics caller, as the
// link does.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/fd.h"
#include "platform/terminal.h"
#include "records/control_bytes.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  std::string port;
  std::string name = "Test Caller";
  int graphics = 1;
  int minutes = 30;
  int age = 30;
  bool raw = false;
};

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Data bytes for the wire: 0xFF doubled.
std::string escaped(const std::string& data) {
  std::string wire;
  for (char c : data) {
    wire += c;
    if (static_cast<uint8_t>(c) == 0xFF) wire += c;
  }
  return wire;
}

std::string user_block(const Options& o) {
  std::string b(1, static_cast<char>(CTRL_INFO_REPLY));
  auto line = [&](const char* key, const std::string& value) { b += std::string(key) + " " + value + "\r"; };
  line("USERNAME:", o.name);
  line("CITY:", "Testville");
  line("STATE:", "TS");
  line("TIME:", std::to_string(o.minutes));
  line("LEVEL:", "10");
  line("AGE:", std::to_string(o.age));
  line("SEX:", "M");
  line("LASTLOGON:", "01/01/26");
  line("LINELENGTH:", "80");
  line("SCREENLINES:", "24");
  line("SYSOPSTATS:", "0");
  line("SUBOPSTATS:", "0");
  line("GRAPHICS:", std::to_string(o.graphics));
  line("USERNUMBER:", "7");
  line("REALNAME:", o.name);
  b += "END:\r";
  return b;
}

platform::Fd connect_to(const Options& o) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &found) != 0 || !found) return platform::Fd();
  platform::Fd fd(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0));
  if (fd && connect(fd.get(), found->ai_addr, found->ai_addrlen) != 0) fd.close();
  freeaddrinfo(found);
  return fd;
}

void usage() {
  std::fputs("usage: fake-link [ADDR:]PORT [--name NAME] [--graphics 0|1] [--minutes N] [--age N] [--raw]\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--name")
      o.name = value();
    else if (a == "--graphics")
      o.graphics = std::atoi(value().c_str());
    else if (a == "--minutes")
      o.minutes = std::atoi(value().c_str());
    else if (a == "--age")
      o.age = std::atoi(value().c_str());
    else if (a == "--raw")
      o.raw = true;
    else if (o.port.empty()) {
      size_t colon = a.rfind(':');
      if (colon != std::string::npos) {
        o.host = a.substr(0, colon);
        o.port = a.substr(colon + 1);
      } else {
        o.port = a;
      }
    } else {
      usage();
      return 2;
    }
  }
  if (o.port.empty()) {
    usage();
    return 2;
  }
  platform::Fd cable = connect_to(o);
  if (!cable) {
    std::fprintf(stderr, "fake-link: cannot connect to %s:%s\n", o.host.c_str(), o.port.c_str());
    return 1;
  }
  const int fd = cable.get();
  bool tty = platform::terminal_make_raw();
  std::fprintf(stderr, "fake-link: connected as %s (graphics %d, %d minutes); Ctrl-] ends\r\n", o.name.c_str(),
               o.graphics, o.minutes);

  write_all(fd, std::string("\xFF\x03", 2));
  write_all(fd, std::string(1, static_cast<char>(CTRL_CONNECT)));

  bool escape = false;
  size_t clear_seen = 0;  // bytes of ESC [ 2 J matched so far
  bool running = true;
  bool keyboard_open = true;
  while (running) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    int n = poll(fds, keyboard_open ? 2 : 1, -1);
    if (n < 0) continue;
    if (fds[0].revents) {
      unsigned char buf[4096];
      ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) {
        std::fputs("\r\nfake-link: the host closed the cable\r\n", stderr);
        break;
      }
      std::string screen;
      for (ssize_t i = 0; i < got; ++i) {
        uint8_t b = buf[i];
        if (escape) {
          escape = false;
          if (b != 0xFF) continue;  // the host's line-state snapshot
        } else if (b == 0xFF) {
          escape = true;
          continue;
        }
        if (b == CTRL_INFO_REQUEST) {
          write_all(fd, escaped(user_block(o)));
        } else if (b == CTRL_END) {
          screen += "\r\n[fake-link: the host ended the session]\r\n";
          running = false;
          break;
        } else if (b == 0x0C && o.graphics) {
          screen += "\x1b[2J\x1b[H";
        } else if (!o.raw && b >= 0x80) {
          screen += platform::cp437_utf8(b);
        } else {
          screen += static_cast<char>(b);
        }
        // A BBS terminal (ANSI.SYS) homes the cursor on a screen clear; a
        // Linux terminal does not, so the home is added here. The
        // sequence may come split over reads.
        static const char CLEAR[] = "\x1b[2J";
        clear_seen = (b == static_cast<uint8_t>(CLEAR[clear_seen])) ? clear_seen + 1 : (b == 0x1B) ? 1 : 0;
        if (clear_seen == 4) {
          screen += "\x1b[H";
          clear_seen = 0;
        }
      }
      write_all(1, screen);
    }
    if (keyboard_open && fds[1].revents) {
      char buf[256];
      ssize_t got = read(0, buf, sizeof buf);
      if (got <= 0) {
        keyboard_open = false;
        continue;
      }
      std::string keys;
      for (ssize_t i = 0; i < got; ++i) {
        if (buf[i] == 0x1D)
          running = false;  // Ctrl-]
        else
          keys += (!tty && buf[i] == '\n') ? '\r' : buf[i];
      }
      if (!keys.empty()) write_all(fd, escaped(keys));
    }
  }
  write_all(fd, std::string("\xFF\x00", 2));  // DTR down: the caller is gone
  usleep(200000);
  cable.close();
  return 0;
}
