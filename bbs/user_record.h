// The User table record: the kernel's 620-byte record of the user logged
// in on one line. Texts end with a zero byte inside their fields; the field
// widths run up to the next field that is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include "records/le.h"

namespace bbs {

using records::le16;
using records::le32;

struct UserRecord {
  char name[32];             // +0
  char realname[64];         // +32
  char city[22];             // +96
  char state[28];            // +118
  char homephone[16];        // +146
  char password[16];         // +162
  le16 lastlogon_time;       // +178: time word, hour * 128 + minute
  uint8_t reserved180[2];    // +180
  le16 expires;              // +182: day number
  le16 birthdate;            // +184: day number
  le16 linelength;           // +186
  uint8_t reserved188[6];    // +188
  le32 logons;               // +194: unsigned
  char door[16];             // +198: a game asked for by command (xtrn=), the block's DOOR
  uint8_t reserved214[248];  // +214
  le16 level;                // +462
  uint8_t reserved464[38];   // +464
  le32 flags;                // +502: bit 5 sysop, bit 4 subop
  uint8_t reserved506[2];    // +506
  char usernumber[10];       // +508: text holding the user number
  char comment[32];          // +518
  le16 sex;                  // +550: 1 male
  uint8_t reserved552[8];    // +552
  le16 lastlogon;            // +560: day number
  uint8_t reserved562[2];    // +562
  char dataphone[16];        // +564
  le16 screenlines;          // +580
  uint8_t reserved582[10];   // +582
  le32 credits;              // +592: signed
  uint8_t reserved596[24];   // +596
};

constexpr size_t USER_RECORD_SIZE = 620;
static_assert(sizeof(UserRecord) == USER_RECORD_SIZE);
static_assert(offsetof(UserRecord, name) == 0);
static_assert(offsetof(UserRecord, realname) == 32);
static_assert(offsetof(UserRecord, city) == 96);
static_assert(offsetof(UserRecord, state) == 118);
static_assert(offsetof(UserRecord, homephone) == 146);
static_assert(offsetof(UserRecord, password) == 162);
static_assert(offsetof(UserRecord, lastlogon_time) == 178);
static_assert(offsetof(UserRecord, expires) == 182);
static_assert(offsetof(UserRecord, birthdate) == 184);
static_assert(offsetof(UserRecord, linelength) == 186);
static_assert(offsetof(UserRecord, logons) == 194);
static_assert(offsetof(UserRecord, door) == 198);
static_assert(offsetof(UserRecord, level) == 462);
static_assert(offsetof(UserRecord, flags) == 502);
static_assert(offsetof(UserRecord, usernumber) == 508);
static_assert(offsetof(UserRecord, comment) == 518);
static_assert(offsetof(UserRecord, sex) == 550);
static_assert(offsetof(UserRecord, lastlogon) == 560);
static_assert(offsetof(UserRecord, dataphone) == 564);
static_assert(offsetof(UserRecord, screenlines) == 580);
static_assert(offsetof(UserRecord, credits) == 592);

}  // namespace bbs
