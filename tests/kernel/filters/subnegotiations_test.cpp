// The filter in front of libtelnet: subnegotiations reach libtelnet only
// whole, of the terminal type and within the limit, and none of their bytes
// ever becomes data, however long or unended.
#include <gtest/gtest.h>
#include <libtelnet.h>

#include <string>
#include <vector>

#include "kernel/filters/subnegotiations.h"

namespace {

// The pieces of one read: all of them in order, and marked by kind (data
// runs in [brackets], what goes to libtelnet in {braces}).
struct Collected : kernel::TelnetPieces {
  // all joins the output in order and hides how the filter split it, so a test can compare streams
  // whatever the cuts; marked keeps the split and the kind of each piece for the tests that are
  // about exactly that.
  std::string all, marked;
  void data(const uint8_t* bytes, size_t n) override {
    all.append(reinterpret_cast<const char*>(bytes), n);
    marked += "[" + std::string(reinterpret_cast<const char*>(bytes), n) + "]";
  }
  void telnet(const char* bytes, size_t n) override {
    all.append(bytes, n);
    marked += "{" + std::string(bytes, n) + "}";
  }
};

// Feeds one read to the filter. What must survive between reads lives in f, so passing the same f
// again goes on with the same stream, while the Collected is new for each call and holds this
// read's output alone. grown takes the filter's return value, which the cases below expect to be
// the number of subnegotiations that went over the limit during this read.
Collected pieces(kernel::SubnegotiationFilter& f, const std::string& in, size_t* grown = nullptr) {
  Collected c;
  size_t n = kernel::filter_subnegotiations(f, reinterpret_cast<const uint8_t*>(in.data()), in.size(), c);
  if (grown) *grown = n;
  return c;
}

std::string filtered(kernel::SubnegotiationFilter& f, const std::string& in, size_t* grown = nullptr) {
  return pieces(f, in, grown).all;
}

// A literal with its zero bytes.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  // N counts the closing zero of the literal, hence N - 1. Building a string from the bare pointer
  // would stop at the first zero byte, which in a terminal type comes right after the option:
  // "\xFF\xFA\x18\x00XTERM" would end after three bytes.
  return std::string(s, N - 1);
}

TEST(Subnegotiations, OnlyWholeTerminalTypesWithinTheLimitGoOn) {
  // IAC SB, option 24 (terminal type), 0 for IS, the name, IAC SE.
  const std::string ttype_is = bytes("\xFF\xFA\x18\x00XTERM\xFF\xF0");
  // The limit cases count the bytes between IAC SB and IAC SE, the option byte included. 1 + 511 =
  // 512 goes on, 1 + 512 = 513 is dropped. An escaped 0xFF counts as the two bytes sent, so 1 +
  // 510 + 2 = 513 is over as well. In the 1 MB case the run of 0xFF is odd in length: 524288
  // escaped pairs, and the last 0xFF joins the 0xF0 to make the end.
  struct Case {
    const char* what;
    std::string in, out;
    // Counts subnegotiations over the limit, not dropped ones: a short one of another option is
    // dropped too and leaves this at 0.
    size_t grown;
  } cases[] = {
      {"data and commands pass",
       bytes("ab\xFF\xFF"
             "c\xFF\xFB\x01\xFF\xF1"
             "d"),
       bytes("ab\xFF\xFF"
             "c\xFF\xFB\x01\xFF\xF1"
             "d"),
       0},
      {"WILL takes any byte as its option",
       bytes("\xFF\xFB\xFF"
             "a"),
       bytes("\xFF\xFB\xFF"
             "a"),
       0},
      {"a terminal type goes on whole", "a" + ttype_is + "b", "a" + ttype_is + "b", 0},
      {"IAC IAC inside is kept as it came", bytes("\xFF\xFA\x18\x00x\xFF\xFFy\xFF\xF0"),
       bytes("\xFF\xFA\x18\x00x\xFF\xFFy\xFF\xF0"), 0},
      {"other options are dropped",
       bytes("a\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0"
             "b"),
       "ab", 0},
      {"a compression start is dropped",
       bytes("\xFF\xFA\x56\xFF\xF0"
             "x"),
       "x", 0},
      {"a command ends one early and is read",
       bytes("\xFF\xFA\x18\x00vt\xFF\xFB\x03"
             "z"),
       bytes("\xFF\xFA\x18\x00vt\xFF\xF0\xFF\xFB\x03"
             "z"),
       0},
      {"IAC SB inside starts the next",
       bytes("\xFF\xFA\x1F"
             "ab\xFF\xFA\x18\x00q\xFF\xF0"
             "c"),
       bytes("\xFF\xFA\x18\x00q\xFF\xF0"
             "c"),
       0},
      {"the limit itself still goes on", "\xFF\xFA\x18" + std::string(511, 'x') + "\xFF\xF0",
       "\xFF\xFA\x18" + std::string(511, 'x') + "\xFF\xF0", 0},
      {"one byte over is dropped",
       "\xFF\xFA\x18" + std::string(512, 'x') +
           "\xFF\xF0"
           "ok",
       "ok", 1},
      {"escaped bytes count as sent",
       "\xFF\xFA\x18" + std::string(510, 'x') +
           "\xFF\xFF\xFF\xF0"
           "ok",
       "ok", 1},
      {"100 kB without an end give nothing", "\xFF\xFA\x18" + std::string(100000, 'x'), "", 1},
      {"a 1 MB one of another option, then data",
       "\xFF\xFA\x27" + std::string((1 << 20) + 1, '\xFF') +
           "\xF0"
           "ok",
       "ok", 1},
      {"two oversized ones count twice",
       "\xFF\xFA\x18" + std::string(600, 'x') + "\xFF\xF0\xFF\xFA\x18" + std::string(600, 'y') + "\xFF\xF0", "", 2},
  };
  for (const Case& c : cases) {
    // A new filter for each case, since the one without an end leaves its filter still inside a
    // subnegotiation, which would swallow the start of the next case.
    kernel::SubnegotiationFilter f;
    size_t grown = 0;
    EXPECT_EQ(filtered(f, c.in, &grown), c.out) << c.what;
    EXPECT_EQ(grown, c.grown) << c.what;
  }
}

TEST(Subnegotiations, CutsBetweenReadsChangeNothing) {
  // One of each path: an escaped 0xFF in the data, a terminal type that goes on, another option
  // with an escaped 0xFF inside that is dropped, and one of 701 bytes that is over the limit. The
  // letters a to d between them show that data is picked up again after each.
  const std::string in = bytes(
                             "a\xFF\xFF\xFF\xFA\x18\x00vt100\xFF\xF0"
                             "b\xFF\xFA\x1F\x01\xFF\xFF\xFF\xF0"
                             "c") +
                         "\xFF\xFA\x18" + std::string(700, 'x') +
                         "\xFF\xF0"
                         "d";
  kernel::SubnegotiationFilter whole;
  size_t whole_grown = 0;
  // The uncut result is the reference for the cut ones, and is itself held against a literal
  // first, so that an error common to both ways of reading would still show.
  std::string want = filtered(whole, in, &whole_grown);
  EXPECT_EQ(want, bytes("a\xFF\xFF\xFF\xFA\x18\x00vt100\xFF\xF0"
                        "bcd"));
  EXPECT_EQ(whole_grown, 1u);
  // Steps of 1 part each IAC from the byte after it. The input is 730 bytes, so steps of 511 give
  // two reads: the first ends 485 bytes into the long subnegotiation, still under the limit, and
  // the count must carry over for the second to go past it.
  for (size_t step : {1, 2, 3, 7, 511}) {
    kernel::SubnegotiationFilter f;
    std::string got;
    size_t grown = 0, g = 0;
    for (size_t at = 0; at < in.size(); at += step) {
      // g is the count of this read alone, so it is summed. A total of 1 also shows that a
      // subnegotiation spread over many reads is counted once, not again in each.
      got += filtered(f, in.substr(at, step), &g);
      grown += g;
    }
    EXPECT_EQ(got, want) << "reads of " << step;
    EXPECT_EQ(grown, 1u) << "reads of " << step;
  }
}

// Plain data comes as runs that skip libtelnet; everything it must read
// (an escaped 0xFF too) comes apart from them, and a command cut between
// two reads goes on whole across them.
TEST(Subnegotiations, PlainDataRunsComeApartFromWhatLibtelnetReads) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    // The marks of the reads one after another. The last two cases show what is held at a cut: a
    // lone IAC waits for the next read, but IAC WILL goes out at once, and its option byte must
    // still come as libtelnet's in the next read, not as data.
    std::string marked;
  } cases[] = {
      {"data only", {"abc"}, "[abc]"},
      {"a negotiation between runs",
       {bytes("ab\xFF\xFB\x01"
              "cd")},
       bytes("[ab]{\xFF\xFB\x01}[cd]")},
      {"an escaped 0xFF is libtelnet's",
       {bytes("a\xFF\xFF"
              "b")},
       bytes("[a]{\xFF\xFF}[b]")},
      {"commands in a row are one piece",
       {bytes("\xFF\xF1\xFF\xFD\x03\xFF\xFA\x18\x00vt\xFF\xF0"
              "x")},
       bytes("{\xFF\xF1\xFF\xFD\x03\xFF\xFA\x18\x00vt\xFF\xF0}[x]")},
      {"a dropped one leaves the runs apart",
       {bytes("a\xFF\xFA\x1F\x00\x50\xFF\xF0"
              "b")},
       "[a][b]"},
      {"an IAC at the end of a read",
       {bytes("a\xFF"), bytes("\xFB\x01"
                              "b")},
       bytes("[a]{\xFF\xFB\x01}[b]")},
      {"an option byte in the next read",
       {bytes("\xFF\xFB"), bytes("\x01"
                                 "c")},
       bytes("{\xFF\xFB}{\x01}[c]")},
  };
  for (const Case& c : cases) {
    kernel::SubnegotiationFilter f;
    std::string marked;
    for (const std::string& r : c.reads) marked += pieces(f, r).marked;
    EXPECT_EQ(marked, c.marked) << c.what;
  }
}

// What the kernel's line gets from a client through the filter and
// libtelnet, as its caller port reads it.
struct Client {
  // Filled from two sides, by the runs that skip libtelnet and by libtelnet's own data events, in
  // the order they arrive.
  std::string data;
  std::string terminal_type;
  int warnings = 0;
};

// user is the pointer given to telnet_init. Events not named here, such as libtelnet's requests to
// send a reply, are ignored, as there is no peer to answer.
void on_event(telnet_t*, telnet_event_t* ev, void* user) {
  Client& c = *static_cast<Client*>(user);
  if (ev->type == TELNET_EV_DATA) c.data.append(ev->data.buffer, ev->data.size);
  if (ev->type == TELNET_EV_TTYPE && ev->ttype.cmd == TELNET_TTYPE_IS) c.terminal_type = ev->ttype.name;
  if (ev->type == TELNET_EV_WARNING) ++c.warnings;
}

Client through_libtelnet(const std::string& in) {
  // The -1 entry ends the table. libtelnet keeps the pointer and makes no copy, so the table must
  // outlive the telnet_t.
  static const telnet_telopt_t options[] = {{TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO}, {-1, 0, 0}};
  Client c;
  telnet_t* t = telnet_init(options, on_event, 0, &c);
  kernel::SubnegotiationFilter f;
  struct ToLibtelnet : kernel::TelnetPieces {
    telnet_t* t = nullptr;
    Client* c = nullptr;
    // Appending straight to the same string keeps the order right, because telnet_recv raises its
    // events before it returns.
    void data(const uint8_t* bytes, size_t n) override { c->data.append(reinterpret_cast<const char*>(bytes), n); }
    void telnet(const char* bytes, size_t n) override { telnet_recv(t, bytes, n); }
  } to;
  to.t = t;
  to.c = &c;
  // The input of 100010 bytes in the test below takes seven such reads, so the filter has to stay
  // inside the subnegotiation across them.
  for (size_t at = 0; at < in.size(); at += 16384) {
    std::string read = in.substr(at, 16384);
    kernel::filter_subnegotiations(f, reinterpret_cast<const uint8_t*>(read.data()), read.size(), to);
  }
  // Ends libtelnet's use of the local c, whose address it was given, before c goes out of scope.
  telnet_free(t);
  return c;
}

TEST(Subnegotiations, NoByteOfAnyBecomesInputBehindLibtelnet) {
  // Unended, libtelnet alone would give all but its first 16 kB as data.
  Client c = through_libtelnet("\xFF\xFA\x18" + std::string(100000, 'x') +
                               "\xFF\xF0"
                               "name\r");
  EXPECT_EQ(c.data, "name\r");
  EXPECT_EQ(c.warnings, 0);
  // A compression start would have libtelnet inflate what follows.
  c =
      through_libtelnet(bytes("\xFF\xFA\x56\xFF\xF0"
                              "plain\r"));
  EXPECT_EQ(c.data, "plain\r");
  // The terminal type still arrives.
  c =
      through_libtelnet(bytes("\xFF\xFA\x18\x00SyncTERM\xFF\xF0"
                              "x"));
  EXPECT_EQ(c.terminal_type, "SyncTERM");
  EXPECT_EQ(c.data, "x");
}

}  // namespace
