// The loader's state: one instance, owned here, reset by test fixtures.
#pragma once
#include <cstdint>
#include "bbs/kernel_message.h"

namespace loader {

constexpr size_t BUFFER_SIZE = 1000;

enum class Action { load, request };

struct LoaderState {
  uint16_t own_line = 0;
  uint16_t own_input_channel = 0;
  uint16_t own_output_channel = 0;
  bbs::FarAddress user_table{};
  bbs::FarAddress line_table{};
  uint16_t line_count = 0;  // records in the Line table
  bool verbose = false;
  int16_t target_line = -1;  // -1: none given
  Action action = Action::load;
  // The initialisation message exactly as received; the load forwards it.
  uint8_t receive_buffer[BUFFER_SIZE] = {};
  // Every message the loader sends.
  uint8_t send_buffer[BUFFER_SIZE] = {};
};

extern LoaderState loader_state;

void reset_loader_state();

}  // namespace loader
