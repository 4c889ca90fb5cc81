// The little HTTP a web caller's browser speaks before its WebSocket: one
// request a connection (the answer closes it), GET or HEAD, of the page's
// own files or of /ws with an Upgrade to a WebSocket. Everything here is
// text in, text out, so it is tested without sockets.
//
//   read_request_head  - a request's head from what has come so far
//   answer_for         - what the gateway does with it: a file, the
//                        WebSocket, or an error status
//   page_file          - the file a path names in the page's folder, or
//                        none: only a plain name, never a way out
//   websocket_accept   - Sec-WebSocket-Accept for a client's key
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kernel {

// The longest request head taken (request line and headers together).
constexpr size_t WEB_HEAD_MAX = 8192;

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
  // The value of the header (the first of that name), empty when absent.
  std::string header(std::string_view name) const;
  // Whether a comma-separated header holds the token, case-blind.
  bool header_has(std::string_view name, std::string_view token) const;
};

enum class HeadStatus { incomplete, complete, too_large, malformed };

// Reads the head from the start of `bytes`; on `complete`, `length` is
// the size of the head with its blank line. A head that has not ended
// within WEB_HEAD_MAX bytes is too large.
HeadStatus read_request_head(std::string_view bytes, HttpRequest& request, size_t& length);

// The name of the page's file the target asks for ("/" is index.html; a
// query is left out), or empty when the target is no plain file name of
// the folder. `unsafe` says the target tried to leave the folder or to
// hide its way in an encoding (dot-dot, slashes within, backslashes,
// percent signs, control bytes, absolute forms): worth a log line.
std::string page_file(std::string_view target, bool& unsafe);

struct HttpAnswer {
  enum class Kind { file, websocket, error } kind = Kind::error;
  int status = 400;
  std::string reason;    // for an error: the log's words
  bool unsafe = false;   // an error worth logging (not a plain 404)
  std::string file;      // Kind::file
  std::string accept;    // Kind::websocket: Sec-WebSocket-Accept
  std::string protocol;  // Kind::websocket: the subprotocol chosen, or none
};
HttpAnswer answer_for(const HttpRequest& request);

std::string websocket_accept(std::string_view key);

// A whole response with a body (HEAD: the headers alone).
std::string http_response(int status, std::string_view content_type, std::string_view body, bool head_only);
// The content type of a page file, by its ending.
std::string_view content_type_of(std::string_view file);
// The 101 answer that makes the connection a WebSocket.
std::string websocket_response(const HttpAnswer& answer);

}  // namespace kernel
