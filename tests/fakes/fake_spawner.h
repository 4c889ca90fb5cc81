// fake_spawner - records what would have been started and answers with a
// set status; `on_run` lets a test act as the program.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "platform/spawn.h"

namespace platform {

class FakeSpawner : public Spawner {
 public:
  int run_and_wait(const std::vector<std::string>& argv, bool join_port, const std::string& error_log, bool for_caller,
                   const DoorBox* box) override {
    boxes.push_back(box ? *box : DoorBox{});
    boxed.push_back(box != nullptr);
    runs.push_back(argv);
    joined.push_back(join_port);
    for_callers.push_back(for_caller);
    error_logs.push_back(error_log);
    if (on_run) return on_run(argv);
    return status;
  }
  std::vector<std::vector<std::string>> runs;
  std::vector<bool> joined;
  std::vector<bool> for_callers;
  std::vector<std::string> error_logs;
  std::vector<DoorBox> boxes;  // a default box where none was given (see boxed)
  std::vector<bool> boxed;
  int status = 0;
  std::function<int(const std::vector<std::string>&)> on_run;
};

}  // namespace platform
