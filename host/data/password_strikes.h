// Wrong sysop passwords per caller name over the last day, shared by the
// nodes: PWFAILS.DAT under files_path, one line per name,
// "<first failure, seconds since 1970> <failures> <name>\n", read and
// replaced inside the critical region. A name's count runs for a day from
// its first failure; after PASSWORD_DAY_BOUND of them the sysop prompts
// are refused to that name until the day is over.
#pragma once
#include <cstdint>
#include <string>

namespace host {

constexpr int PASSWORD_DAY_BOUND = 9;
constexpr int64_t PASSWORD_DAY_SECONDS = 24 * 60 * 60;

struct Strikes {
  int count = 0;
  int64_t first = 0;  // the first failure of the day, seconds since 1970
};

// The pure parts, on the file's text: a name's failures within the day
// that ends `now` (names compared with ASCII letters folded); and the text
// with one more failure of the name, the days that are over dropped and
// lines that are not such lines left out.
Strikes strikes_in(const std::string& text, const std::string& name, int64_t now);
std::string with_strike(const std::string& text, const std::string& name, int64_t now, Strikes& counted);

// On PWFAILS.DAT, at the clock's now. A file that cannot be read counts
// as none; one that cannot be written is said on standard error (the
// failure still counts in what add_strike returns).
Strikes strikes_today(const std::string& name);
Strikes add_strike(const std::string& name);

// The DOS name "%sPWFAILS.DAT" with files_path (the start-up sweep).
std::string strikes_file_name();

}  // namespace host
