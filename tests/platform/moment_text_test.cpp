// A moment in a listing: the time of day when it was today, else the date,
// with the time of day only when asked for; days end at local midnight.
#include "platform/moment_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class MomentText : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "UTC+2", 1);  // local time two hours behind UTC
    tzset();
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(MomentText, TimeOfDayTodayElseTheDate) {
  // 2024-05-01 12:00:00 UTC is 10:00:00 local.
  const int64_t now = 1714564800;
  struct Case {
    int64_t when;
    bool with_time;
    const char* text;
  };
  const Case cases[] = {
      {now - 3 * 3600 - 5, false, "06:59:55"},     // earlier today
      {now - 3 * 3600 - 5, true, "06:59:55"},      // the time alone either way
      {now - 10 * 3600, false, "00:00:00"},        // local midnight
      {now - 10 * 3600 - 1, false, "2024-04-30"},  // the day before, though the same day in UTC
      {now - 10 * 3600 - 1, true, "2024-04-30 23:59:59"},
      {now + 13 * 3600 + 59 * 60 + 59, false, "23:59:59"},  // still today locally
      {now + 14 * 3600, true, "2024-05-02 00:00:00"},
      {now - 365 * 86400, false, "2023-05-02"},  // the same day of the year, another year
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EQ(platform::moment_text(c.when, now, c.with_time), c.text);
  }
}

}  // namespace
