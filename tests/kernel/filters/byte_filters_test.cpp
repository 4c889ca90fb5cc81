// The byte-level pieces of the kernel's ports: telnet line ends and the
// framing of the cable to the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/cable_framing.h"
#include "kernel/filters/line_ends.h"

namespace {

// The filter is passed by reference, so what it remembers of the last byte carries over from one
// call to the next.
std::string filter(kernel::LineEndFilter& f, const std::string& in) {
  // Room for as many bytes as came in is enough, since a line end is replaced or shortened and
  // never lengthened. The returned count then cuts the string to size.
  std::string out(in.size(), '\0');
  size_t n = kernel::filter_line_ends(f, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                      reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

TEST(LineEnds, EachKindOfLineEndIsOneCr) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ab\r\ncd", "ab\rcd"},
      {std::string("ab\r\0cd", 6), "ab\rcd"},
      {"ab\rcd", "ab\rcd"},
      {"ab\ncd", "ab\rcd"},
      {"\r\r", "\r\r"},
      {"\n\n", "\r\r"},
      {"\r\n\n", "\r\r"},
      {"\n\r", "\r\r"},
      {std::string("\0\0x", 3), std::string("\0\0x", 3)},  // NUL not after CR is data
      {std::string("\r\0\0", 3), std::string("\r\0", 2)},
      {"a\nb\rc\r\nd\ne\n\rf", "a\rb\rc\rd\re\r\rf"},  // kinds mixed, each found again after the last
      {"one\ntwo\nthree\nfour\n", "one\rtwo\rthree\rfour\r"},
  };
  for (const Case& c : cases) {
    // A new filter for each case: "\r\r" ends in CR, and a shared filter would then swallow the
    // first LF of "\n\n".
    kernel::LineEndFilter f;
    EXPECT_EQ(filter(f, c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(LineEnds, PairSplitBetweenReadsIsStillOneCr) {
  // The CR goes out at once and only the LF or NUL that follows is dropped, so a caller's Enter
  // never waits for another read.
  kernel::LineEndFilter f;
  EXPECT_EQ(filter(f, "a\r"), "a\r");
  EXPECT_EQ(filter(f, "\nb"), "b");
  EXPECT_EQ(filter(f, "\r"), "\r");
  EXPECT_EQ(filter(f, std::string("\0", 1)), "");
}

TEST(CableFraming, DataFfIsDoubledAndSnapshotsAreTwoBytes) {
  std::string out;
  const uint8_t data[] = {'A', 0xFF, 0xFF, 'B'};
  kernel::cable_encode(data, sizeof data, out);
  // The literal is split before B, which would otherwise be read as one more hex digit of \xFF.
  EXPECT_EQ(out, std::string("A\xFF\xFF\xFF\xFF"
                             "B",
                             6));
  // 0xFF announces the snapshot and the line bits follow. 0xF9 is cut to its low three bits, 0x01,
  // so the second byte can't be 0xFF and be taken for doubled data.
  EXPECT_EQ(kernel::cable_snapshot(kernel::CABLE_RTS | kernel::CABLE_DTR), std::string("\xFF\x03", 2));
  EXPECT_EQ(kernel::cable_snapshot(0xF9), std::string("\xFF\x01", 2));  // only the three bits
}

TEST(CableFraming, DecoderSplitsDataFromSnapshotsAcrossReads) {
  kernel::CableDecoder d;
  std::vector<uint8_t> snapshots;
  uint8_t data[16];
  // The closing 0xFF may begin either a data pair or a snapshot, so the decoder holds it and
  // reports one byte.
  const uint8_t first[] = {'x', 0xFF};
  EXPECT_EQ(kernel::cable_decode(d, first, sizeof first, data, snapshots), 1u);
  EXPECT_EQ(data[0], 'x');
  // The first 0xFF completes the held one into a data byte, FF 02 is a snapshot, 'y' is data, and
  // the last 0xFF is held again.
  const uint8_t second[] = {0xFF, 0xFF, 0x02, 'y', 0xFF};
  ASSERT_EQ(kernel::cable_decode(d, second, sizeof second, data, snapshots), 2u);
  EXPECT_EQ(data[0], 0xFF);
  EXPECT_EQ(data[1], 'y');
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0], 0x02);
  // Zero is a snapshot too, with the lines off, and adds no data.
  const uint8_t third[] = {0x00};
  EXPECT_EQ(kernel::cable_decode(d, third, sizeof third, data, snapshots), 0u);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[1], 0x00);
}

}  // namespace
