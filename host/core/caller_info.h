// The Caller record and its reception from the link.
#pragma once
#include <cstdint>
#include <string_view>

#include "host/data/fields.h"  // decimal_value, which the block's numbers go through

namespace host {

struct CallerRecord {
  char username[32];
  char city[41];
  char state[42];
  int16_t time;          // minutes left
  int16_t level;
  int16_t age;
  char sex;
  char lastlogon[32];
  int16_t linelength;
  int16_t screenlines;
  int16_t sysopstats;
  int16_t subopstats;
  uint8_t graphics;      // non-zero: ANSI graphics
  int16_t usernumber;
  char realname[32];
  char homephone[20];
  char dataphone[17];
  char userpassword[13];
  uint32_t logons;
  char lastlogontime[33];
  int32_t credits;
  char birthdate[32];
  char expires[32];
  char sysopname[32];
  char comment[32];
};

extern CallerRecord caller;

// The record as at start-up: time 999, everything else empty or zero.
void reset_caller();

// Store one line of the user-information block in the record. True when
// the line ends the block ("END:"). Every control byte of the line (below
// 20h, and 7Fh; a zero byte included) is taken as a blank, so no value
// brings a control into the record.
bool store_block_line(CallerRecord& record, std::string_view line);

// Ask the link for the block (0xA7), wait for 0xE6 and read it.
int receive_caller_info();

}  // namespace host
