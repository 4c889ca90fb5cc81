// The web gateway's HTTP: reading a request head, what each request is
// answered with, and the paths that never lead out of the page's folder.
#include "kernel/callers/web_http.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kernel::HeadStatus;
using kernel::HttpAnswer;
using kernel::HttpRequest;

// Drives the gateway's HTTP functions with literal request text, with no socket in between.
// read_request_head turns bytes into an HttpRequest or reports the head as incomplete, too large
// or malformed; answer_for then chooses a file, the WebSocket or an error, and websocket_response
// and http_response write out the reply. parsed does the first step for the tests of the later
// ones: it expects a complete head, and a head that is not complete fails the test.
HttpRequest parsed(const std::string& head) {
  HttpRequest r;
  size_t length = 0;
  EXPECT_EQ(kernel::read_request_head(head, r, length), HeadStatus::complete) << head;
  return r;
}

// The blank line that ends a head is left off, so that a test can add headers first; each use must
// append it. Connection holds a list on purpose: Upgrade has to be found among its entries, not
// only as the whole value.
const std::string UPGRADE =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

TEST(WebHttp, ReadsAHeadAsItComesAndStopsAtItsEnd) {
  std::string head = "GET /xterm.js?v=1 HTTP/1.1\r\nHost: x\r\nAccept:  */*  \r\n\r\n";
  // A client's next bytes may arrive together with the head. They must neither disturb the reading
  // nor be counted in length.
  std::string bytes = head + "\x81\x85 frame bytes";
  HttpRequest r;
  size_t length = 0;
  // Tries each shorter beginning, from no bytes at all up to the one that lacks only the last line
  // feed. The same r and length are used throughout, as by a caller who tries again whenever more
  // bytes come.
  for (size_t n = 0; n < head.size(); ++n)
    ASSERT_EQ(kernel::read_request_head(bytes.substr(0, n), r, length), HeadStatus::incomplete) << n;
  ASSERT_EQ(kernel::read_request_head(bytes, r, length), HeadStatus::complete);
  EXPECT_EQ(length, head.size());
  EXPECT_EQ(r.method, "GET");
  // The query stays in the target; page_file is what drops it. Header names are found whatever
  // their case, and blanks around a value are trimmed.
  EXPECT_EQ(r.target, "/xterm.js?v=1");
  EXPECT_EQ(r.header("accept"), "*/*");
  EXPECT_EQ(r.header("host"), "x");
  // Bare line feeds end lines too.
  EXPECT_EQ(parsed("GET / HTTP/1.0\nHost: y\n\n").header("host"), "y");
}

TEST(WebHttp, AHugeHeadIsRefusedAtTheLimitWithoutWaitingForItsEnd) {
  HttpRequest r;
  size_t length = 0;
  // The request line and the header name take 26 bytes, so this head is 26 over the limit and has
  // no end yet. One byte below the limit the reader still waits; past it the head is refused, and
  // an end that comes later does not save it.
  std::string head = "GET / HTTP/1.1\r\nX-Filler: " + std::string(kernel::WEB_HEAD_MAX, 'a');
  EXPECT_EQ(kernel::read_request_head(head.substr(0, kernel::WEB_HEAD_MAX - 1), r, length), HeadStatus::incomplete);
  EXPECT_EQ(kernel::read_request_head(head, r, length), HeadStatus::too_large);
  EXPECT_EQ(kernel::read_request_head(head + "\r\n\r\n", r, length), HeadStatus::too_large);
}

TEST(WebHttp, MalformedHeadsAreRefused) {
  // Each head ends properly, so the fault lies in its content: a missing, unsupported or surplus
  // part of the request line, a doubled blank, a bad header name, a control character in a value,
  // or no request line at all.
  for (const char* head : {"GET /\r\n\r\n", "GET / HTTP/2.0\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n",
                           "GET / HTTP/1.1 extra\r\n\r\n", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
                           "GET / HTTP/1.1\r\n: empty name\r\n\r\n", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
                           "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", "G(T / HTTP/1.1\r\n\r\n", "\r\n\r\n"}) {
    HttpRequest r;
    size_t length = 0;
    EXPECT_EQ(kernel::read_request_head(head, r, length), HeadStatus::malformed) << head;
  }
}

// An empty file name alone is a plain miss, as for "/.hidden" or "/a+b.js". The unsafe flag is for
// targets that look like an attempt to leave the folder: a further slash, a backslash, a percent
// escape, a control character, "..", or a target that does not begin with a slash.
TEST(WebHttp, PathsNameOnlyPlainFilesOfThePagesFolder) {
  struct Case {
    const char* target;
    const char* file;
    bool unsafe;
  } cases[] = {
      {"/", "index.html", false},
      {"/?reload=1", "index.html", false},
      {"/xterm.js", "xterm.js", false},
      {"/page.css?v=2", "page.css", false},
      {"/nothing-here.txt", "nothing-here.txt", false},  // the gateway answers 404 when it is not there
      {"/.hidden", "", false},
      {"/a+b.js", "", false},
      {"/../etc/passwd", "", true},
      {"/..", "", true},
      {"/web/../../etc/passwd", "", true},
      {"/%2e%2e/etc/passwd", "", true},
      {"/index.html%00.js", "", true},
      {"/dir/file.js", "", true},
      {"//etc/passwd", "", true},
      {"/..\\..\\boot.ini", "", true},
      {"/\x7F", "", true},
      {"http://elsewhere/index.html", "", true},
      {"*", "", true},
  };
  for (const Case& c : cases) {
    // Starts as false, so a case that wants true shows that page_file set it.
    bool unsafe = false;
    EXPECT_EQ(kernel::page_file(c.target, unsafe), c.file) << c.target;
    EXPECT_EQ(unsafe, c.unsafe) << c.target;
  }
}

TEST(WebHttp, TheWebSocketTakesTheWholeOpeningHandshake) {
  // The client offers two protocols and the answer must pick telnet, though it is not the first.
  HttpAnswer a = kernel::answer_for(parsed(UPGRADE + "Sec-WebSocket-Protocol: x-other, telnet\r\n\r\n"));
  ASSERT_EQ(a.kind, HttpAnswer::Kind::websocket);
  EXPECT_EQ(a.accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");  // the example every client library checks
  EXPECT_EQ(a.protocol, "telnet");
  std::string response = kernel::websocket_response(a);
  EXPECT_EQ(response,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: telnet\r\n\r\n");
  // With no protocol offered none may be named, since a browser fails a handshake that picks one
  // it did not ask for.
  EXPECT_EQ(kernel::answer_for(parsed(UPGRADE + "\r\n")).protocol, "");

  // Apart from POST, each head has a single thing missing or wrong, so a failure points to one
  // check. "c2hvcnQ=" is valid base64 but decodes to 5 bytes where a key has 16. POST lacks the
  // other headers too and still gets 405, so the method is judged before them.
  struct Case {
    const char* what;
    std::string head;
    int status;
  } refused[] = {
      {"no Upgrade",
       "GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n",
       400},
      {"a wrong Upgrade",
       "GET /ws HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400},
      {"no Connection: Upgrade",
       "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400},
      {"HTTP/1.0",
       "GET /ws HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400},
      {"an old version",
       "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
       426},
      {"a short key",
       "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: c2hvcnQ=\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400},
      {"POST", "POST /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", 405},
  };
  for (const Case& c : refused) {
    HttpAnswer r = kernel::answer_for(parsed(c.head));
    EXPECT_EQ(r.kind, HttpAnswer::Kind::error) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    // A failed handshake is flagged like an escaping path, unlike the plain 404 below.
    EXPECT_TRUE(r.unsafe) << c.what;
  }
}

TEST(WebHttp, FilesAndErrorsAreAnsweredAndClosed) {
  HttpAnswer page = kernel::answer_for(parsed("HEAD / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(page.kind, HttpAnswer::Kind::file);
  EXPECT_EQ(page.file, "index.html");
  HttpAnswer missing = kernel::answer_for(parsed("GET /.env HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.unsafe);  // a plain miss is not worth a log line
  // The same kind of request as the miss above, but the path leads upwards: 400 and flagged, not
  // 404.
  HttpAnswer escape = kernel::answer_for(parsed("GET /../users.db HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(escape.status, 400);
  EXPECT_TRUE(escape.unsafe);

  std::string full = kernel::http_response(200, kernel::content_type_of("xterm.js"), "body", false);
  std::string head = kernel::http_response(200, kernel::content_type_of("xterm.js"), "body", true);
  EXPECT_EQ(full.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(full.find("Content-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(full.find("Content-Length: 4\r\n"), std::string::npos);
  EXPECT_NE(full.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(full.substr(full.size() - 8), "\r\n\r\nbody");
  // The answer to HEAD is the full one less its 4 body bytes; Content-Length still says 4, as it
  // describes the body a GET would bring.
  EXPECT_EQ(head, full.substr(0, full.size() - 4));
  EXPECT_EQ(kernel::content_type_of("odd"), "application/octet-stream");
}

}  // namespace
