// The day's wrong sysop passwords per caller, in a small text file the
// nodes share.
#include "host/data/password_strikes.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/fields.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace host {

namespace {

// Counts failures per name in a text file, rewriting the whole text for each new one. Adding a
// strike reads the file, passes its text through with_strike and replaces the file, all in one
// critical region; a query reads in the region and evaluates its own copy afterwards. Both go
// through parse and within_day, so malformed and expired lines are ignored alike.
constexpr size_t MAX_FILE = 1 << 20;  // read no more than this

struct Entry {
  int64_t first;
  int count;
  std::string name;
};

// A name as it goes on a line: nothing that could end or split it.
std::string line_name(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '\0') c = '?';
  return out;
}

std::vector<Entry> parse(const std::string& text) {
  std::vector<Entry> entries;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line without its end is left out
    std::string line = text.substr(at, end - at);
    at = end + 1;
    long long first = 0;
    int count = 0, used = 0;
    // %n is not part of sscanf's result, so two conversions are wanted, and used marks where the
    // name starts: "1700000000 2 Ann" gives 13. The widths keep both numbers in range; a
    // seven-digit count is cut after six, and the test for a blank before the name then refuses
    // the line.
    if (std::sscanf(line.c_str(), "%18lld %6d %n", &first, &count, &used) != 2 || used <= 0 || count <= 0 ||
        static_cast<size_t>(used) >= line.size() || line[static_cast<size_t>(used) - 1] != ' ')
      continue;
    entries.push_back(Entry{first, count, line.substr(static_cast<size_t>(used))});
  }
  return entries;
}

// An entry dated after now does not count, nor does one exactly 86400 seconds old: first 1000
// counts up to now 87399.
bool within_day(const Entry& e, int64_t now) { return now >= e.first && now - e.first < PASSWORD_DAY_SECONDS; }

std::string strikes_path(std::string* error = nullptr) { return platform::dos_path(strikes_file_name(), error); }

bool read_text(const std::string& path, std::string& text) {
  // Cleared first, so a file that cannot be opened gives no entries; both callers use text without
  // looking at the result.
  text.clear();
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[4096];
  size_t n;
  while (text.size() < MAX_FILE && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

Strikes strikes_in(const std::string& text, const std::string& name, int64_t now) {
  Strikes s;
  const std::string wanted = line_name(name);
  for (const Entry& e : parse(text))
    if (within_day(e, now) && same_ignoring_case(e.name, wanted)) s = Strikes{e.count, e.first};
  return s;
}

std::string with_strike(const std::string& text, const std::string& name, int64_t now, Strikes& counted) {
  const std::string wanted = line_name(name);
  std::vector<Entry> kept;
  counted = Strikes{1, now};
  for (const Entry& e : parse(text)) {
    if (!within_day(e, now)) continue;
    if (same_ignoring_case(e.name, wanted)) {
      // The first time is kept, so later failures do not extend the day: 1000 with count 2 becomes
      // 1000 with 3. If a name has several lines, the last sets the count and all merge into one.
      counted = Strikes{e.count + 1, e.first};
      continue;
    }
    kept.push_back(e);
  }
  kept.push_back(Entry{counted.first, counted.count, wanted});
  std::string out;
  for (const Entry& e : kept) out += std::to_string(e.first) + " " + std::to_string(e.count) + " " + e.name + "\n";
  return out;
}

std::string strikes_file_name() { return field_text(config.files_path) + "PWFAILS.DAT"; }

Strikes strikes_today(const std::string& name) {
  begin_critical();
  std::string text;
  read_text(strikes_path(), text);
  end_critical();
  return strikes_in(text, name, platform::clock().now());
}

Strikes add_strike(const std::string& name) {
  Strikes counted;
  std::string error;
  // Reading and replacing share one region, or two nodes could start from the same text and one
  // strike would be lost.
  begin_critical();
  std::string path = strikes_path(&error);
  std::string text;
  read_text(path, text);
  std::string out = with_strike(text, name, platform::clock().now(), counted);
  bool written = false;
  if (!path.empty()) {
    // Made owner-only the first time; a replacement keeps the mode.
    if (!platform::is_regular_file(path)) platform::create_private(path, "", 0);
    written = platform::replace_file(path, out.data(), out.size(), &error);
  }
  end_critical();
  if (!written)
    std::fprintf(stderr, "corvane: cannot write %s: %s\n", strikes_file_name().c_str(),
                 error.empty() ? "unknown reason" : error.c_str());
  return counted;
}

}  // namespace host
