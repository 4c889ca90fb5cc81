#include "link/link_clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace pellomir {
namespace {

class StandardClock : public platform::Clock {
 public:
  int64_t now() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int64_t monotonic_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  platform::LocalTime local_time() override {
    std::time_t t = static_cast<std::time_t>(now());
    std::tm tm{};
    localtime_r(&t, &tm);
    return platform::LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                               tm.tm_hour,        tm.tm_min,     tm.tm_sec};
  }
  void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

StandardClock standard_clock;
platform::Clock* current = &standard_clock;

}  // namespace

platform::Clock& link_clock() { return *current; }
void use_link_clock(platform::Clock* c) { current = c ? c : &standard_clock; }

}  // namespace pellomir
