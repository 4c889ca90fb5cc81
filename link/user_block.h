// The user-information block: the 25 lines the link sends to the host right
// after 0xE6, built from the caller's User and Line table records and
// today's date. Each line is "KEY: value" ended by a single CR; the last
// is "END:\r". A caller who asked for a game by its command has a DOOR
// line before it.
#pragma once
#include <cstdint>
#include <string>
#include "bbs/line_record.h"
#include "bbs/user_record.h"
#include "platform/clock.h"

namespace pellomir {

// The number in a user-number text: the characters before its first
// decimal digit are skipped, the digits from there up to the first
// non-digit are read as a 16-bit value; no digit gives 0. The text ends at
// its first zero byte or at the end of its field.
int16_t read_user_number(const char* text, size_t field_width);

// The block's bytes, in order. Texts are taken up to their first zero byte
// or the end of their field, whichever comes first. A date line whose day
// number is 0 shows `today`; years print as two digits (year modulo 100).
std::string build_user_block(const bbs::UserRecord& user, const bbs::LineRecord& line,
                             const platform::LocalTime& today);

// send_user_block - build the block for `caller_line` from the kernel's
// tables and the link's clock and send every byte to `own_line`.
void send_user_block();

}  // namespace pellomir
