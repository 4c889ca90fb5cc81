// Sharing with other host nodes: the critical region and the time slice;
// and the host's pauses.
#pragma once
#include <cstdint>

namespace host {

// With /D: take or leave the region shared by all nodes on the data files.
void begin_critical();
void end_critical();
// Give the processor away until something may have changed.
void give_up_slice();
// The same for a loop that read the clock in `second`: it never sleeps
// past the second after it, so two waits in a turn miss no second.
void give_up_slice(int64_t second);
// Every pause of the host: the local screen is drawn first, so what was
// printed just before is on it while the host waits.
void pause_ms(int ms);

}  // namespace host
