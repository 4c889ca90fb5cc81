// The region shared by host nodes and the time slice. On Linux the time
// slice is given by blocking until input, a line change or the next second;
// the region is an exclusive lock on CORVANE.LCK beside the data files.
// A pause draws the local screen, then sleeps on the clock.
#include "host/data/critical.h"

#include <string>

#include "host/data/fields.h"
#include "host/data/host_state.h"
#include "platform/clock.h"
#include "platform/critical.h"
#include "platform/dos_path.h"
#include "platform/screen.h"
#include "platform/wait.h"

namespace host {

void begin_critical() {
  if (!desqview) return;
  std::string path = field_text(config.files_path);
  path += "CORVANE.LCK";
  platform::critical_begin(platform::dos_path(path));
}

void end_critical() {
  if (!desqview) return;
  platform::critical_end();
}

void give_up_slice() { platform::idle_wait(); }
void give_up_slice(int64_t second) { platform::wait_past(second); }

void pause_ms(int ms) {
  platform::screen().flush();
  platform::clock().sleep_ms(ms);
}

}  // namespace host
