/*
 * Turns the bytes of a browser's request into a decision, and the decision into the bytes of an
 * answer, with no socket or file touched. read_request_head finds the end of the head and parses
 * it; answer_for then chooses between a page file, a WebSocket and an error; http_response and
 * websocket_response write the head that goes back. Nothing is kept between calls, so a caller
 * with part of a head simply asks again with more bytes.
 */
#include "kernel/callers/web_http.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace kernel {
namespace {

// Fixed by the WebSocket protocol; browsers work out the same hash and drop the connection if it
// differs.
constexpr std::string_view WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t FILE_NAME_MAX = 64;
// The subprotocols a browser terminal may ask for; both mean the telnet
// stream in binary frames.
constexpr std::string_view PROTOCOLS[] = {"telnet", "binary"};

// The cast to unsigned char is needed: std::tolower is undefined for negative values, which bytes
// over 0x7F may be as a char.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result points into the caller's bytes and lives no longer than they do.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What HTTP allows in a method or header name. A space isn't among them, so "Host : x" is
// malformed.
bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The request's lines, CR LF or a bare LF ending each.
bool parse_head(std::string_view head, HttpRequest& r) {
  size_t at = 0;
  bool first = true;
  while (at < head.size()) {
    // Each line must end in a line feed, the last one too: without it `end` would be npos and `at`
    // would wrap to 0. read_request_head cuts the head just past one.
    size_t end = head.find('\n', at);
    std::string_view line = head.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // Refuses control characters, a lone CR and a zero byte among them, so none gets into the
    // stored fields or the log.
    for (char c : line)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return false;
    if (first) {
      first = false;
      size_t a = line.find(' ');
      size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      // Exactly two spaces are allowed. In "GET /ws HTTP/1.1" they are at 3 and 7, so the target
      // is the 3 characters from 4 and the version starts at 8.
      if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return false;
      r.method = line.substr(0, a);
      r.target = line.substr(a + 1, b - a - 1);
      r.version = line.substr(b + 1);
      if (r.method.empty() || r.target.empty() || !std::all_of(r.method.begin(), r.method.end(), token_char))
        return false;
      if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") return false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), token_char)) return false;
    // Names are stored in lower case, values as sent but trimmed. A repeated header keeps an entry
    // for each time it came.
    r.headers.emplace_back(lower(name), std::string(trim(line.substr(colon + 1))));
  }
  // False for a head with no request line, only an empty one.
  return !first;
}

}  // namespace

// `name` must be given in lower case, as names are stored. The first match wins, and a missing
// header can't be told from an empty one.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "";
}

// Looks for one item in a comma-separated list, through every header of that name and without
// regard to case. "keep-alive, Upgrade" is cut at the comma, and " Upgrade" trimmed and lowered
// matches "upgrade".
bool HttpRequest::header_has(std::string_view name, std::string_view token) const {
  std::string want = lower(token);
  for (const auto& [n, v] : headers) {
    if (n != name) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      if (lower(trim(rest.substr(0, comma))) == want) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

HeadStatus read_request_head(std::string_view bytes, HttpRequest& request, size_t& length) {
  size_t end = std::string_view::npos;
  // Looks for an empty line, ended by LF or CR LF. In "GET / HTTP/1.1\r\n\r\n" the line feeds are
  // at 15 and 17; at 17 the two bytes before are LF and CR, so the head is 18 bytes long.
  for (size_t i = 0; i < bytes.size() && i < WEB_HEAD_MAX; ++i) {
    if (bytes[i] != '\n') continue;
    if (i >= 1 && bytes[i - 1] == '\n') end = i + 1;
    if (i >= 2 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n') end = i + 1;
    if (end != std::string_view::npos) break;
  }
  // An end past WEB_HEAD_MAX isn't looked for, so such a head is too large even if all of it has
  // come.
  if (end == std::string_view::npos)
    return bytes.size() >= WEB_HEAD_MAX ? HeadStatus::too_large : HeadStatus::incomplete;
  request = HttpRequest{};
  if (!parse_head(bytes.substr(0, end), request)) return HeadStatus::malformed;
  // Set only for a complete head; bytes from here on belong to whatever follows the request.
  length = end;
  return HeadStatus::complete;
}

// Gives the name of a file in the page's folder, or "" for none. `unsafe` tells a path no page
// link would have from one that merely names nothing here: the first is answered 400 and logged,
// the second 404.
std::string page_file(std::string_view target, bool& unsafe) {
  unsafe = false;
  std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') {
    unsafe = true;  // an absolute form or nonsense: the page is only ever asked by path
    return "";
  }
  path.remove_prefix(1);
  // The folder is flat, so a further slash is refused. A percent sign is refused too, not decoded,
  // so no other character can hide behind one.
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '%' || u < 0x20 || u >= 0x7F) {
      unsafe = true;
      return "";
    }
  }
  if (path.find("..") != std::string_view::npos) {
    unsafe = true;
    return "";
  }
  if (path.empty()) return "index.html";
  // A plain name: letters, digits, dot, dash, underscore; no hidden file.
  if (path.size() > FILE_NAME_MAX || path.front() == '.' || !std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
      }))
    return "";
  // The query has been dropped: "/app.js?v=2" gives "app.js".
  return std::string(path);
}

// Decides by method, then by path: /ws must be a full handshake, anything else is a file's name.
// Whether the file exists isn't known here; the gateway finds that out when it opens it.
HttpAnswer answer_for(const HttpRequest& r) {
  HttpAnswer a;
  if (r.method != "GET" && r.method != "HEAD") {
    a.status = 405;
    // Text from the browser is cut short before it goes into a reason, to keep log lines small.
    a.reason = "the method " + r.method.substr(0, 16);
    a.unsafe = true;
    return a;
  }
  std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
  if (path == "/ws") {
    // The browser's opening handshake, all of it, or nothing.
    std::string key = r.header("sec-websocket-key");
    if (r.method != "GET" || r.version != "HTTP/1.1" || !r.header_has("upgrade", "websocket") ||
        !r.header_has("connection", "upgrade")) {
      a.status = 400;
      a.reason = "/ws without an Upgrade to a WebSocket";
      a.unsafe = true;
      return a;
    }
    if (r.header("sec-websocket-version") != "13") {
      a.status = 426;
      a.reason = "WebSocket version \"" + r.header("sec-websocket-version").substr(0, 16) + "\"";
      a.unsafe = true;
      return a;
    }
    // The key is 16 bytes in base64: five groups of 3 and one byte over make 6 groups of 4
    // characters, 24 in all, ending in "==". Only length and padding are checked, as the key is
    // just hashed.
    if (key.size() != 24 || key[22] != '=' || key[23] != '=') {
      a.status = 400;
      a.reason = "a malformed Sec-WebSocket-Key";
      a.unsafe = true;
      return a;
    }
    // The order of PROTOCOLS decides, not the browser's: asked for "binary, telnet", the answer is
    // telnet. With neither asked for, the call is still taken and no protocol is named.
    for (std::string_view p : PROTOCOLS) {
      if (r.header_has("sec-websocket-protocol", p)) {
        a.protocol = p;
        break;
      }
    }
    a.kind = HttpAnswer::Kind::websocket;
    a.status = 101;
    a.accept = websocket_accept(key);
    return a;
  }
  bool unsafe = false;
  std::string file = page_file(r.target, unsafe);
  if (file.empty()) {
    a.status = unsafe ? 400 : 404;
    a.unsafe = unsafe;
    a.reason = "the path " + std::string(path.substr(0, 80));
    return a;
  }
  a.kind = HttpAnswer::Kind::file;
  a.status = 200;
  a.file = file;
  return a;
}

std::string websocket_accept(std::string_view key) {
  std::string text = std::string(key) + std::string(WEBSOCKET_GUID);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
  // SHA-1 gives 20 bytes, which become 28 characters and a closing zero, well within 64. The
  // length returned leaves out the zero.
  unsigned char encoded[64];
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
}

namespace {

// A status missing here goes out as "Error", so one newly used by the gateway needs its line.
const char* status_text(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

// Goes by the ending, in lower case only: "A.PNG" gets the general type. As the answer also says
// nosniff, a browser won't guess a better one, so a new kind of page file needs an entry.
std::string_view content_type_of(std::string_view file) {
  static const struct {
    std::string_view ending, type;
  } types[] = {{".html", "text/html; charset=utf-8"},
               {".js", "text/javascript; charset=utf-8"},
               {".css", "text/css; charset=utf-8"},
               {".png", "image/png"},
               {".ico", "image/x-icon"},
               {".woff2", "font/woff2"},
               {".ttf", "font/ttf"},
               {".txt", "text/plain; charset=utf-8"}};
  for (const auto& t : types)
    if (file.size() > t.ending.size() && file.substr(file.size() - t.ending.size()) == t.ending) return t.type;
  return "application/octet-stream";
}

std::string http_response(int status, std::string_view content_type, std::string_view body, bool head_only) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
  r += "Content-Type: " + std::string(content_type) + "\r\n";
  // The body's full size even when `head_only` leaves the body out, as HTTP wants for HEAD.
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Cache-Control: no-cache\r\n";
  r += "X-Content-Type-Options: nosniff\r\n";
  // The page loads nothing from anywhere but here.
  r += "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
       "frame-ancestors 'none'\r\n";
  if (status == 405) r += "Allow: GET, HEAD\r\n";
  if (status == 426) r += "Sec-WebSocket-Version: 13\r\n";
  // One request to a connection: the gateway reads no second one after its answer.
  r += "Connection: close\r\n\r\n";
  if (!head_only) r += body;
  return r;
}

// Carries no text of the browser's: the accept value is a hash and the protocol comes from the
// fixed list. Frames follow straight after the empty line.
std::string websocket_response(const HttpAnswer& a) {
  std::string r = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  r += "Sec-WebSocket-Accept: " + a.accept + "\r\n";
  if (!a.protocol.empty()) r += "Sec-WebSocket-Protocol: " + a.protocol + "\r\n";
  r += "\r\n";
  return r;
}

}  // namespace kernel
