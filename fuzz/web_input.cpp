// What a browser's connection brings the web gateway: the input, read as a
// request head, must be answered without a path that leaves the page's
// folder; read as WebSocket bytes (cut into reads of 1 + first byte % 64),
// it must give the line the same stream as in one read, every answer made
// of whole, unmasked frames, and nothing more read after the close. (When
// the close comes may differ: a frame cut off at the end of the input can
// be found broken from its first bytes or only from more.)
#include <algorithm>
#include <cstdint>
#include <string>

#include "kernel/callers/web_http.h"
#include "kernel/callers/web_socket.h"

namespace {

constexpr size_t MAX_MESSAGE = 4096;

// The server's frames are whole and unmasked; returns false otherwise.
bool whole_frames(const std::string& out) {
  size_t at = 0;
  while (at < out.size()) {
    if (out.size() - at < 2) return false;
    auto b1 = static_cast<uint8_t>(out[at + 1]);
    if (b1 & 0x80) return false;
    uint64_t n = b1 & 0x7F;
    at += 2;
    size_t extra = n == 126 ? 2 : n == 127 ? 8 : 0;
    if (out.size() - at < extra) return false;
    if (extra) {
      n = 0;
      for (size_t i = 0; i < extra; ++i) n = (n << 8) | static_cast<uint8_t>(out[at + i]);
      at += extra;
    }
    if (out.size() - at < n) return false;
    at += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t cut = 1 + data[0] % 64;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  kernel::HttpRequest request;
  size_t length = 0;
  if (kernel::read_request_head(bytes, request, length) == kernel::HeadStatus::complete) {
    if (length > bytes.size() || length > kernel::WEB_HEAD_MAX) __builtin_trap();
    kernel::HttpAnswer a = kernel::answer_for(request);
    if (a.kind == kernel::HttpAnswer::Kind::file &&
        (a.file.empty() || a.file[0] == '.' || a.file.find('/') != std::string::npos ||
         a.file.find('\\') != std::string::npos || a.file.find("..") != std::string::npos))
      __builtin_trap();
    if (a.kind == kernel::HttpAnswer::Kind::websocket && a.accept.size() != 28) __builtin_trap();
  }

  kernel::WebSocketSession whole(MAX_MESSAGE), pieces(MAX_MESSAGE);
  std::string stream_whole, stream_pieces;
  whole.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), stream_whole);
  for (size_t at = 0; at < bytes.size(); at += cut) {
    size_t n = std::min(cut, bytes.size() - at);
    pieces.receive(reinterpret_cast<const uint8_t*>(bytes.data() + at), n, stream_pieces);
  }
  if (stream_whole != stream_pieces || stream_whole.size() > bytes.size()) __builtin_trap();
  if (!whole_frames(whole.output()) || !whole_frames(pieces.output())) __builtin_trap();
  if (!whole.reading()) {
    std::string after;
    whole.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), after);
    if (!after.empty()) __builtin_trap();
  }
  return 0;
}
