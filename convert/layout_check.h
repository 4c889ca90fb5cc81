// Telling files that are already at layout 1.5 from 1.0 files. Neither
// layout carries a version mark, so the sizes and a field of known range
// decide:
//
//   config_is_15 - a CORVANE.CFG of 252 bytes or more: the 1.5 host reads
//                  such a file whole (a 1.0 file is 171 bytes)
//   games_is_15  - a GAMES.DAT whose size is a non-zero multiple of 98:
//                  when it is not also a multiple of 52 it cannot be a 1.0
//                  file; when it is both, it is 1.5 only when every record
//                  read as 1.5 (up to the 75 a table holds) has a menu set
//                  of 1 to 10, which in a 1.0 file would be two bytes of a
//                  title
#pragma once
#include <cstddef>
#include <cstdint>

namespace convert {

bool config_is_15(int64_t size);
// `head` holds the first bytes of the file (at least min(size, 75 * 98)).
bool games_is_15(int64_t size, const uint8_t* head, size_t head_size);

}  // namespace convert
