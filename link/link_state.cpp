/*
 * Holds the link's single state object and finds records in the kernel's tables by line number.
 * The number is checked against `line_count`, which is 0 until the initialisation message is read,
 * so earlier lookups give null.
 */
#include "link/link_state.h"

#include "bbs/kernel_services.h"

namespace pellomir {

LinkState link_state;

void reset_link_state() { link_state = LinkState{}; }

bbs::LineRecord* line_record(uint16_t line) {
  if (line >= link_state.line_count) return nullptr;
  bbs::LineRecord* table = bbs::line_table_at(link_state.line_table);
  return table ? table + line : nullptr;
}

bbs::UserRecord* caller_user_record() {
  if (link_state.caller_line >= link_state.line_count) return nullptr;
  bbs::UserRecord* table = bbs::user_table_at(link_state.user_table);
  return table ? table + link_state.caller_line : nullptr;
}

}  // namespace pellomir
