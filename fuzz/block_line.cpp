// The user-information block reader, line by line: the input is cut into
// lines at CR (as the link ends them) and each line is stored in a Caller
// record, of any length and content, until a line ends the block. No
// control byte of a line ever reaches the record.
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::CallerRecord record{};
  size_t start = 0;
  while (start <= size) {
    size_t end = start;
    while (end < size && data[end] != '\r') ++end;
    // Each line in an allocation of its exact size: a read past its end is
    // seen. A zero byte inside is a byte of the line, as on the wire.
    size_t length = end - start;
    auto line = std::make_unique<char[]>(length);
    if (length > 0) std::memcpy(line.get(), data + start, length);

    bool ended = host::store_block_line(record, std::string_view(line.get(), length));
    fuzz::check_caller_terminated(record);
    fuzz::check_caller_clean(record);
    if (ended) {
      // Only "END:" in any case ends the block, with nothing after it.
      FUZZ_CHECK(length == 4);
      FUZZ_CHECK(strncasecmp(line.get(), "END:", 4) == 0);
      break;
    }
    if (end == size) break;
    start = end + 1;
  }
  // Any text as a number: the conversion never fails.
  auto text = std::make_unique<char[]>(size + 1);
  if (size > 0) std::memcpy(text.get(), data, size);
  text[size] = '\0';
  (void)host::decimal_value(text.get());
  return 0;
}
