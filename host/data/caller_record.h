// The Caller record: who is on the line, as the link's user-information
// block told it (received by host/core/caller_info).
#pragma once
#include <cstdint>

namespace host {

struct CallerRecord {
  char username[32];
  char city[41];
  char state[42];
  int16_t time;  // minutes left
  int16_t level;
  int16_t age;
  char sex;
  char lastlogon[32];
  int16_t linelength;
  int16_t screenlines;
  int16_t sysopstats;
  int16_t subopstats;
  uint8_t graphics;  // non-zero: ANSI graphics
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
  // The game a caller sent by another BBS asked for by its command (the
  // block's DOOR line); empty for the menu. Cleared at each session start.
  char door[16];
};

extern CallerRecord caller;

// The record as at start-up: time 999, everything else empty or zero.
void reset_caller();

}  // namespace host
