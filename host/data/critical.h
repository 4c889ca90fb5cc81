// Sharing with other host nodes: the critical region and the time slice.
#pragma once

namespace host {

// With /D: take or leave the region shared by all nodes on the data files.
void begin_critical();
void end_critical();
// Give the processor away until something may have changed.
void give_up_slice();

}  // namespace host
