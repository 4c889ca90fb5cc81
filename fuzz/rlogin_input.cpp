// What an rlogin peer sends, on any byte stream: the handshake reader and
// the window-size filter behind it read the same whatever the cuts between
// reads (the first byte: 1 + byte % 32 bytes a read) as byte by byte; no
// string of the handshake passes its limit; the filter never writes past
// the room it is given; and its output is a plain reading of the stream,
// every report FF FF 's' 's' with its 8 bytes out and nothing else.
#include <string>

#include "fuzz/harness.h"
#include "kernel/filters/rlogin_handshake.h"

namespace {

struct Read {
  kernel::RloginHandshake handshake;
  std::string data;
};

Read read_in_steps(const uint8_t* in, size_t n, size_t step) {
  Read r;
  kernel::WindowSizeFilter filter;
  for (size_t at = 0; at < n; at += step) {
    size_t k = n - at < step ? n - at : step;
    const uint8_t* p = in + at;
    if (r.handshake.step != kernel::RloginHandshake::Step::done) {
      size_t used = kernel::read_rlogin_handshake(r.handshake, p, k);
      FUZZ_CHECK(used <= k);
      if (r.handshake.step != kernel::RloginHandshake::Step::done) continue;
      p += used;
      k -= used;
    }
    std::string out(k + 3 + 8, '\x5A');  // 8 guard bytes past the room
    size_t got = kernel::filter_window_size(filter, p, k, reinterpret_cast<uint8_t*>(out.data()));
    FUZZ_CHECK(got <= k + 3);
    FUZZ_CHECK(out.compare(k + 3, 8, std::string(8, '\x5A')) == 0);
    r.data.append(out.data(), got);
  }
  for (const std::string* s : {&r.handshake.client_user, &r.handshake.server_user, &r.handshake.terminal})
    FUZZ_CHECK(s->size() <= kernel::RLOGIN_STRING_MAX);
  return r;
}

// The data as a plain reading sees it, held bytes at the end left out.
std::string plain_reading(const std::string& in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    if (in.compare(i, 4, "\xFF\xFFss") == 0) {
      i += 12;
      continue;
    }
    // A tail that may still begin a report is held.
    std::string rest = in.substr(i);
    if (rest.size() < 4 && std::string("\xFF\xFFss").compare(0, rest.size(), rest) == 0) break;
    out += in[i++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = 1 + data[0] % 32;
  ++data;
  --size;
  Read by_byte = read_in_steps(data, size, 1);
  Read by_reads = read_in_steps(data, size, step);
  FUZZ_CHECK(by_reads.handshake.step == by_byte.handshake.step);
  FUZZ_CHECK(by_reads.handshake.client_user == by_byte.handshake.client_user);
  FUZZ_CHECK(by_reads.handshake.server_user == by_byte.handshake.server_user);
  FUZZ_CHECK(by_reads.handshake.terminal == by_byte.handshake.terminal);
  FUZZ_CHECK(by_reads.data == by_byte.data);
  if (by_byte.handshake.step == kernel::RloginHandshake::Step::done) {
    // Where the handshake ended: its lead zero and three strings with theirs.
    const auto& h = by_byte.handshake;
    size_t used = 4 + h.client_user.size() + h.server_user.size() + h.terminal.size();
    std::string after(reinterpret_cast<const char*>(data) + used, size - used);
    FUZZ_CHECK(by_byte.data == plain_reading(after));
  }
  return 0;
}
