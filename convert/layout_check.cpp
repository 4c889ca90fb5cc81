/*
 * Decides whether a file already has the 1.5 layout from its size, and for games also from record
 * contents when the size fits both layouts.
 */
#include "convert/layout_check.h"

#include "convert/layout10.h"
#include "records/config_record.h"
#include "records/game_record.h"

namespace convert {

namespace {
constexpr int64_t TABLE_SLOTS = 75;
}

bool config_is_15(int64_t size) { return size >= static_cast<int64_t>(records::CONFIG_RECORD_SIZE); }

bool games_is_15(int64_t size, const uint8_t* head, size_t head_size) {
  const int64_t new_size = records::GAME_RECORD_SIZE;
  const int64_t old_size = GAME_RECORD10_SIZE;
  if (size <= 0 || size % new_size != 0) return false;
  if (size % old_size != 0) return true;
  // A size of 2548 bytes, for example, is 49 old records or 26 new ones, so the menu sets decide.
  int64_t records = size / new_size;
  if (records > TABLE_SLOTS) records = TABLE_SLOTS;
  for (int64_t i = 0; i < records; ++i) {
    size_t at = static_cast<size_t>(i * new_size) + offsetof(records::GameRecord, menu_set);
    // A head too short to check a record counts as not 1.5.
    if (at + 2 > head_size) return false;
    int menu_set = records::get_i16(head + at);
    if (menu_set < 1 || menu_set > 10) return false;
  }
  return true;
}

}  // namespace convert
