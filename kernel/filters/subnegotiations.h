// What a telnet caller sends passes through this filter before libtelnet
// reads it. Every subnegotiation (IAC SB option ... IAC SE) is held here
// until its end and handed on whole only when it is of the one option the
// kernel reads (the terminal type) and no longer than the limit; any
// other is dropped whole, whatever its length and whether or not it ever
// ends. So libtelnet never sees one that overflows its own buffer (it
// would read the rest as data, as if typed) nor one that changes how it
// reads what follows (a compression start), and no byte of a
// subnegotiation ever becomes input.
//
// The filter follows the telnet stream as libtelnet does: IAC IAC is a
// data byte 0xFF, IAC WILL/WONT/DO/DONT takes the next byte as its option,
// inside a subnegotiation IAC IAC is a byte of it and IAC followed by
// anything but SE or IAC ends it and is read as that command.
//
// What passes comes out in pieces, in order: runs of plain data, which
// libtelnet would hand on unchanged (no IAC in them, and the stream is
// outside every command where they stand), and everything else, for
// libtelnet to read. Bulk from a caller so skips libtelnet's byte-by-byte
// reading.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kernel {

// The longest subnegotiation handed on (its option and data bytes as sent,
// between IAC SB and IAC SE). A terminal type is at most 40 characters.
constexpr size_t MAX_SUBNEGOTIATION = 512;

struct SubnegotiationFilter {
  enum class State : uint8_t {
    data,        // plain data
    command,     // after IAC
    option,      // after IAC WILL, WONT, DO or DONT
    sb_option,   // after IAC SB: the option comes next
    sb_data,     // inside a subnegotiation
    sb_command,  // after IAC inside a subnegotiation
  };
  State state = State::data;
  size_t limit = MAX_SUBNEGOTIATION;
  bool keep = false;       // the subnegotiation under way is handed on at its end
  bool oversized = false;  // it has grown past the limit: dropped, and counted once
  size_t length = 0;       // its bytes so far
  std::string held;        // it so far, from IAC SB, while it is kept
};

// Where the pieces of a read go.
struct TelnetPieces {
  virtual ~TelnetPieces() = default;
  // Plain data, as libtelnet would hand it on (never empty; it points into
  // the read).
  virtual void data(const uint8_t* bytes, size_t n) = 0;
  // Commands, negotiations, escaped 0xFF bytes and the subnegotiations
  // that go on, for libtelnet (never empty).
  virtual void telnet(const char* bytes, size_t n) = 0;
};

// Hands on, in order, what libtelnet may read of the n bytes of `in`; the
// filter keeps its state between reads. Returns how many subnegotiations
// grew past the limit in these bytes (each is counted once, when it does,
// whether or not it ever ends).
size_t filter_subnegotiations(SubnegotiationFilter& f, const uint8_t* in, size_t n, TelnetPieces& out);

}  // namespace kernel
