// The reception of the Caller record from the link.
#pragma once
#include <cstdint>
#include <string_view>

#include "host/data/caller_record.h"
#include "host/data/fields.h"  // decimal_value, which the block's numbers go through

namespace host {

// Store one line of the user-information block in the record. True when
// the line ends the block ("END:"). Every control byte of the line (below
// 20h, and 7Fh; a zero byte included) is taken as a blank, so no value
// brings a control into the record.
bool store_block_line(CallerRecord& record, std::string_view line);

// Ask the link for the block (0xA7), wait for 0xE6 and read it.
int receive_caller_info();

}  // namespace host
