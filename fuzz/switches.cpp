// The host's switch reader on any command line: the input is the argument
// list, one argument per zero byte.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "host/data/host_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::HostRun run;

  // Every argument in its own allocation of its exact size, so a read past
  // an argument's end is seen.
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<std::string> given;
  auto add = [&](const std::string& text) {
    auto arg = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(arg.get(), text.c_str(), text.size() + 1);
    storage.push_back(std::move(arg));
    given.push_back(text);
  };
  add("corvane");
  std::string current;
  for (size_t i = 0; i < size && storage.size() < 64; ++i) {
    if (data[i] == 0) {
      add(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() && storage.size() < 64) add(current);

  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.get());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  host::SwitchResult result = host::read_switches(argc, argv.data());

  FUZZ_CHECK(memchr(host::system_password, 0, sizeof host::system_password) != nullptr);
  FUZZ_CHECK(std::strlen(host::system_password) <= 29);
  if (result.outcome == host::SwitchOutcome::BadArgument) FUZZ_CHECK(result.bad_index >= 1 && result.bad_index < argc);
  // Switches are read left to right up to the first that decides the run
  // (/E, /S, ?, /?) or a bad argument. Every /P read on the way is wiped
  // from its argument (the process list no longer shows it) and the last
  // one is the password, cut to 29 characters.
  int stop = argc;
  for (int i = 1; i < argc && stop == argc; ++i) {
    const std::string& a = given[static_cast<size_t>(i)];
    char letter = a.size() > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(a[1]))) : 0;
    if (a.empty() || a[0] == '?' || (a[0] != '/' && a[0] != '-') || letter == 'E' || letter == 'S' || letter == '?')
      stop = i;
  }
  std::string password;
  for (int i = 1; i < stop; ++i) {
    const std::string& a = given[static_cast<size_t>(i)];
    if (a.size() < 2 || (a[1] != 'P' && a[1] != 'p')) continue;
    password = a.substr(2, 29);
    for (size_t j = 2; j < a.size(); ++j) FUZZ_CHECK(argv[i][j] == 0);
  }
  FUZZ_CHECK(password == host::system_password);
  if (stop < argc && result.outcome == host::SwitchOutcome::BadArgument) FUZZ_CHECK(result.bad_index == stop);
  FUZZ_CHECK((stop == argc) == (result.outcome == host::SwitchOutcome::Run));
  return 0;
}
