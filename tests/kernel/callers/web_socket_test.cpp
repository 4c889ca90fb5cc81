// The web caller's WebSocket framing: what a browser's frames bring to the
// line, and every way a client can break the framing, each ending the
// WebSocket with the close that says why and nothing more read.
#include "kernel/callers/web_socket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kernel::WebSocketSession;

// Plays the browser's side against a WebSocketSession in memory. client_frame builds what a client
// sends, feed hands it to receive, which appends the payload meant for the line to a string, and
// server_frames takes apart what the session wrote to its output. The session keeps its state
// between calls, so a message may be spread over several feeds, and once its close is sent it
// neither takes in nor sends out more data. The constants are the protocol's opcodes.
constexpr uint8_t CONT = 0x0, TEXT = 0x1, BINARY = 0x2, CLOSE = 0x8, PING = 0x9, PONG = 0xA;
// The message limit given to each session; the payloads that must be refused as too large are
// measured against it.
constexpr size_t MAX = 1024;

// A frame as a client sends it (masked, unless told otherwise); `claimed`
// replaces the payload's true length in the header.
std::string client_frame(uint8_t opcode, const std::string& payload, bool fin = true, bool masked = true,
                         uint64_t claimed = UINT64_MAX) {
  // UINT64_MAX stands for "no claim", and the header then tells the true length.
  uint64_t n = claimed == UINT64_MAX ? payload.size() : claimed;
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  uint8_t mask_bit = masked ? 0x80 : 0;
  // The length takes the shortest of three forms: up to 125 in the second byte itself, up to 65535
  // as 126 and two bytes, above that as 127 and eight bytes, highest first. A length of 1000 goes
  // out as 126, 03, E8.
  if (n < 126) {
    f += static_cast<char>(mask_bit | n);
  } else if (n < 65536) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (masked) f.append(reinterpret_cast<const char*>(key), 4);
  // Masking is an XOR with the four key bytes in turn, so the receiver gets the payload back by
  // doing the same again. Any key would do; a fixed one keeps the tests repeatable.
  for (size_t i = 0; i < payload.size(); ++i) f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return f;
}

struct Frame {
  uint8_t opcode;
  bool fin;
  std::string payload;
};

// The server's frames in what it wrote; each must be unmasked and whole.
std::vector<Frame> server_frames(const std::string& out) {
  std::vector<Frame> frames;
  size_t at = 0;
  while (at < out.size()) {
    EXPECT_GE(out.size() - at, 2u);
    auto b0 = static_cast<uint8_t>(out[at]), b1 = static_cast<uint8_t>(out[at + 1]);
    EXPECT_EQ(b1 & 0x80, 0) << "a server frame must not be masked";
    uint64_t n = b1 & 0x7F;
    at += 2;
    // The reverse of the length forms in client_frame: 300 arrives as 126, 01, 2C and is put
    // together as 256 + 44.
    if (n == 126) {
      n = (static_cast<uint8_t>(out[at]) << 8) | static_cast<uint8_t>(out[at + 1]);
      at += 2;
    } else if (n == 127) {
      n = 0;
      for (int i = 0; i < 8; ++i) n = (n << 8) | static_cast<uint8_t>(out[at + i]);
      at += 8;
    }
    EXPECT_LE(at + n, out.size());
    frames.push_back({static_cast<uint8_t>(b0 & 0x0F), (b0 & 0x80) != 0, out.substr(at, n)});
    at += n;
  }
  return frames;
}

// A close carries its code in the first two payload bytes, highest first: 03 E8 is 3 * 256 + 232 =
// 1000. The result 0 marks a close without a code.
uint16_t close_code(const Frame& f) {
  return f.payload.size() >= 2
             ? static_cast<uint16_t>((static_cast<uint8_t>(f.payload[0]) << 8) | static_cast<uint8_t>(f.payload[1]))
             : 0;
}

void feed(WebSocketSession& ws, const std::string& bytes, std::string& stream) {
  ws.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), stream);
}

TEST(WebSocketSession, BinaryMessagesCarryTheStreamHoweverTheBytesArrive) {
  // Two literals, because in one the letters "abc" would be read as more digits of the \x1F
  // escape. The doubled IAC must come through doubled, as the framing does not interpret telnet.
  std::string telnet =
      "\xFF\xFB\x1F"
      "abc\r\n\xFF\xFF";
  std::string frames = client_frame(BINARY, telnet) + client_frame(BINARY, "more");
  // The two frames make 26 bytes. In pieces of 3 the sixth holds the last byte of the first frame
  // and the header of the second; in pieces of 1 even the headers arrive split.
  for (size_t piece : {frames.size(), size_t{1}, size_t{3}}) {
    WebSocketSession ws(MAX);
    std::string stream;
    for (size_t at = 0; at < frames.size(); at += piece) feed(ws, frames.substr(at, piece), stream);
    EXPECT_EQ(stream, telnet + "more") << "pieces of " << piece;
    EXPECT_TRUE(ws.output().empty());
    EXPECT_TRUE(ws.reading());
    EXPECT_EQ(ws.fault(), nullptr);
  }
}

TEST(WebSocketSession, FragmentsAreJoinedAndAPingBetweenThemIsAnswered) {
  WebSocketSession ws(MAX);
  std::string stream;
  feed(ws,
       client_frame(BINARY, "one ", false) + client_frame(PING, "p?") + client_frame(CONT, "two ", false) +
           client_frame(CONT, "three"),
       stream);
  // The ping's payload must not slip into the message around it; it comes back in the pong alone.
  EXPECT_EQ(stream, "one two three");
  std::vector<Frame> out = server_frames(ws.output());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].opcode, PONG);
  EXPECT_EQ(out[0].payload, "p?");
  EXPECT_TRUE(ws.reading());
}

// Each of these ends the WebSocket: the close code says why, nothing of
// the bad message (nor after it) reaches the line, and nothing more is read.
TEST(WebSocketSession, BrokenFramingClosesWithItsReason) {
  const std::string big(MAX + 1, 'x');
  // 513 bytes, allowed as one fragment, but two make 1026: the limit holds for the whole message,
  // not for each frame.
  const std::string half(MAX / 2 + 1, 'y');
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t code;       // 0: a close without a code
    std::string stream;  // what reached the line first
  } cases[] = {
      {"a text frame", client_frame(TEXT, "hello") + client_frame(BINARY, "after"), 1003, ""},
      {"the first bytes of a long text frame", client_frame(TEXT, "hello", true, true, 1000), 1003, ""},
      {"one frame over the limit", client_frame(BINARY, big), 1009, ""},
      // Refused at its first bytes, long before the claimed size.
      {"a header claiming 2^40 bytes", client_frame(BINARY, "0123456789", true, true, uint64_t{1} << 40), 1009, ""},
      {"fragments over the limit together",
       client_frame(BINARY, "ok") + client_frame(BINARY, half, false) + client_frame(CONT, half), 1009, "ok"},
      {"an unmasked frame", client_frame(BINARY, "abc", true, false), 1002, ""},
      {"a continuation with nothing to continue", client_frame(CONT, "abc"), 1002, ""},
      // Broken at the frame's header: a bare close (no code).
      {"a fragmented ping", client_frame(PING, "p", false), 0, ""},
      {"a new message inside a fragmented one", client_frame(BINARY, "a", false) + client_frame(BINARY, "b"), 1002, ""},
      {"a reserved opcode", client_frame(0x3, "abc"), 1002, ""},
      {"a control frame of 126 bytes", client_frame(PING, std::string(126, 'p')), 0, ""},
  };
  for (const Case& c : cases) {
    WebSocketSession ws(MAX);
    std::string stream;
    feed(ws, c.bytes, stream);
    EXPECT_TRUE(ws.close_sent()) << c.what << ": closed at once, not after more bytes";
    // A faultless frame, sent after the close, must leave the stream as it was.
    feed(ws, client_frame(BINARY, "late"), stream);
    EXPECT_EQ(stream, c.stream) << c.what;
    EXPECT_FALSE(ws.reading()) << c.what;
    // Both 1002 and the bare close count as a broken frame.
    const char* fault = c.code == 1003 ? "a text frame" : c.code == 1009 ? "a message too large" : "a broken frame";
    EXPECT_STREQ(ws.fault(), fault) << c.what;
    std::vector<Frame> out = server_frames(ws.output());
    ASSERT_FALSE(out.empty()) << c.what;
    EXPECT_EQ(out.back().opcode, CLOSE) << c.what;
    EXPECT_EQ(close_code(out.back()), c.code) << c.what;
    EXPECT_TRUE(ws.close_sent()) << c.what;
  }
}

TEST(WebSocketSession, TheBrowsersCloseIsAnsweredAndIsNoFault) {
  WebSocketSession ws(MAX);
  std::string stream;
  std::string code = "\x03\xE8";  // 1000
  // The frame after the close arrives in the same feed and must still be dropped.
  feed(ws, client_frame(BINARY, "bye") + client_frame(CLOSE, code) + client_frame(BINARY, "after"), stream);
  EXPECT_EQ(stream, "bye");
  EXPECT_FALSE(ws.reading());
  EXPECT_EQ(ws.fault(), nullptr);
  std::vector<Frame> out = server_frames(ws.output());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].opcode, CLOSE);
  EXPECT_TRUE(ws.close_sent());
}

TEST(WebSocketSession, TheLinesBytesGoOutAsBinaryMessagesUntilTheClose) {
  WebSocketSession ws(MAX);
  // 10, 300 and 70000 bytes, one for each length form. The last two of the session's limits do not
  // meet here: 70000 is far over MAX and still goes out as one frame, since MAX bounds only what
  // is received.
  std::string small = "\xFF\xFB\x01Welcome", large(300, '\xCD'), huge(70000, 'z');
  for (const std::string* s : {&small, &large, &huge}) ws.send(reinterpret_cast<const uint8_t*>(s->data()), s->size());
  ws.close(1000, "the call is over");
  ws.send(reinterpret_cast<const uint8_t*>("lost"), 4);
  std::vector<Frame> out = server_frames(ws.output());
  // Three messages and the close; "lost" was sent after it and leaves no frame.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].payload, small);
  EXPECT_EQ(out[1].payload, large);
  EXPECT_EQ(out[2].payload, huge);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].opcode, BINARY);
    EXPECT_TRUE(out[i].fin);
  }
  EXPECT_EQ(out[3].opcode, CLOSE);
  EXPECT_EQ(close_code(out[3]), 1000);
  // The reason follows the two bytes of the code.
  EXPECT_EQ(out[3].payload.substr(2), "the call is over");
}

}  // namespace
