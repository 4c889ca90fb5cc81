// Load on the whole system: many telnet callers at once (100 by default)
// on a kernel with as many caller lines and two links to two hosts. Each
// caller logs in and chooses the door games in a loop for a bounded time:
// with a link it goes through the news and the menu, plays Number Guess or
// Dice Duel (in turn) and quits to the BBS; without one it hears the
// not-available text and tries again a little later. At the end each
// caller says goodbye.
//
// Verdicts (the exit status is 0 only when all hold):
// - every caller got through every step (no step waited longer than the
//   step limit), and each visit either played or got the not-available
//   (or the link's in-use) text; a locked game may be refused by the other
//   node, which is counted apart;
// - the kernel, both hosts and both links are still the same processes;
//   afterwards only they run (no loader, door or command processor left),
//   they hold the descriptors they held before, no lock or temporary file
//   lies in the data directory, GAMES.DAT is whole, no task was killed,
//   and the kernel stops with status 0.
//
// The figures (visits, plays, how long the longest step took, the peak
// memory of each resident program) go to standard output.
//
//   bench_system_load [--callers N] [--seconds S]
//
// scripts/bench.sh runs it at full size (100 callers, 60 s); the test
// tests/e2e/load_callers.sh runs it shorter.
#include <algorithm>
#include <cstdio>
#include <random>

#include "bench/system_rig.h"

namespace {

using rig::Clock;
using rig::TelnetCaller;

const std::string NOT_AVAILABLE = "I'm sorry, the pellomire is not available at the moment, please try later.";
const std::string IN_USE = "I'm sorry, but the Pellomire is in use at this moment, please try again...";
const std::string GREETING = "Please wait while the pellomire activates the network.";
const std::string ANY_KEY = "Press the any key to continue....";
const std::string PROMPT = "[Command Q=Quit] ";
const std::string BBS_MENU = "Command? ";
const std::string LOCK_REFUSED = "That game is in use by another node.";

enum class Step {
  name,
  password,
  logged_in,
  menu,
  requesting,
  refused,
  news,
  screen,
  prompt,
  guess,
  dice,
  door_end,
  after_door,
  back_at_prompt,
  quit,
  goodbye,
  done
};

const char* step_name(Step s) {
  switch (s) {
    case Step::name: return "the name prompt";
    case Step::password: return "the password prompt";
    case Step::logged_in: return "the BBS menu after logging in";
    case Step::menu: return "the BBS menu";
    case Step::requesting: return "the answer to D";
    case Step::refused: return "the BBS menu after a refusal";
    case Step::news: return "the key prompt after the news";
    case Step::screen: return "the key prompt after the menu screen";
    case Step::prompt: return "the host's prompt";
    case Step::guess: return "Number Guess";
    case Step::dice: return "Dice Duel or its refusal";
    case Step::door_end: return "the door's last words";
    case Step::after_door: return "the key prompt after the door";
    case Step::back_at_prompt: return "the host's prompt after the door";
    case Step::quit: return "the BBS menu after Q";
    case Step::goodbye: return "the goodbye";
    case Step::done: return "nothing";
  }
  return "?";
}

struct Caller {
  int user = 0;
  TelnetCaller line;
  Step step = Step::name;
  Clock::time_point step_since;
  Clock::time_point next_try;  // the BBS menu: when to press D again
  bool waiting_to_try = false;
  bool failed = false;
  int visits = 0, played = 0, not_available = 0, in_use = 0, lock_refused = 0;
};

struct Totals {
  int visits = 0, played = 0, not_available = 0, in_use = 0, lock_refused = 0;
  double longest_step_s = 0;
  std::string longest_step;
};

int fail_count = 0;
void verdict(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++fail_count;
}

class Load {
 public:
  Load(rig::System& s, int callers, double seconds) : system_(s), seconds_(seconds) {
    callers_ = std::vector<Caller>(static_cast<size_t>(callers));
    for (int i = 0; i < callers; ++i) callers_[static_cast<size_t>(i)].user = i + 1;
  }

  // Runs the callers; false when one of them got stuck.
  bool run(Totals& totals) {
    auto now = Clock::now();
    end_ = now + std::chrono::milliseconds(static_cast<int64_t>(seconds_ * 1000));
    for (Caller& c : callers_) {
      if (!c.line.dial(system_.telnet_port())) {
        std::printf("caller %d could not dial\n", c.user);
        return false;
      }
      enter(c, Step::name);
    }
    std::vector<pollfd> fds;
    std::vector<Caller*> polled;
    for (;;) {
      fds.clear();
      polled.clear();
      auto wake = Clock::now() + std::chrono::milliseconds(100);
      for (Caller& c : callers_) {
        if (c.step == Step::done || c.failed) continue;
        if (c.waiting_to_try) wake = std::min(wake, c.next_try);
        fds.push_back(pollfd{c.line.fd(), POLLIN, 0});
        polled.push_back(&c);
      }
      if (polled.empty()) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
      ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, left)));
      for (size_t i = 0; i < polled.size(); ++i) {
        Caller& c = *polled[i];
        if (fds[i].revents) c.line.read_some(0);
        advance(c, totals);
      }
    }
    bool all_done = true;
    for (Caller& c : callers_) {
      all_done = all_done && !c.failed;
      totals.visits += c.visits;
      totals.played += c.played;
      totals.not_available += c.not_available;
      totals.in_use += c.in_use;
      totals.lock_refused += c.lock_refused;
    }
    return all_done;
  }

  const std::vector<Caller>& callers() const { return callers_; }

 private:
  void enter(Caller& c, Step s) {
    c.step = s;
    c.step_since = Clock::now();
  }
  bool saw(Caller& c, const std::string& text) {
    if (c.line.got().find(text) == std::string::npos) return false;
    c.line.consume_through(text);
    return true;
  }
  void stuck(Caller& c, const std::string& why) {
    std::string tail = c.line.got();
    if (tail.size() > 300) tail = tail.substr(tail.size() - 300);
    for (char& ch : tail)
      if (static_cast<unsigned char>(ch) < 0x20) ch = '.';
    std::printf("caller %d %s while waiting for %s; last bytes: \"%s\"\n", c.user, why.c_str(), step_name(c.step),
                tail.c_str());
    c.failed = true;
  }
  void note_step(Caller& c, Totals& totals) {
    double s = std::chrono::duration<double>(Clock::now() - c.step_since).count();
    if (s > totals.longest_step_s) {
      totals.longest_step_s = s;
      totals.longest_step = step_name(c.step);
    }
  }
  void next(Caller& c, Totals& totals, Step s, const std::string& send = "") {
    note_step(c, totals);
    if (!send.empty()) c.line.send(send);
    enter(c, s);
  }
  // Back at the BBS menu: try again after a short, random pause.
  void at_menu(Caller& c, Totals& totals) {
    next(c, totals, Step::menu);
    c.waiting_to_try = true;
    c.next_try = Clock::now() + std::chrono::milliseconds(50 + random_() % 300);
  }

  void advance(Caller& c, Totals& totals) {
    if (c.failed || c.step == Step::done) return;
    if (!c.line.open() && c.step != Step::goodbye) return stuck(c, "lost the line");
    switch (c.step) {
      case Step::name:
        if (saw(c, "Name: ")) next(c, totals, Step::password, rig::user_name(c.user) + "\r\n");
        break;
      case Step::password:
        if (saw(c, "Password: ")) next(c, totals, Step::logged_in, rig::user_password(c.user) + "\r\n");
        break;
      case Step::logged_in:
      case Step::refused:
      case Step::quit:
        if (saw(c, BBS_MENU)) at_menu(c, totals);
        break;
      case Step::menu:
        if (!c.waiting_to_try || Clock::now() < c.next_try) break;
        c.waiting_to_try = false;
        if (Clock::now() >= end_) {
          next(c, totals, Step::goodbye, "G");
        } else {
          ++c.visits;
          next(c, totals, Step::requesting, "D");
        }
        break;
      case Step::requesting:
        if (saw(c, NOT_AVAILABLE)) {
          ++c.not_available;
          next(c, totals, Step::refused);
        } else if (saw(c, IN_USE)) {
          ++c.in_use;
          next(c, totals, Step::refused);
        } else if (saw(c, GREETING)) {
          next(c, totals, Step::news);
        }
        break;
      case Step::news:
        if (saw(c, ANY_KEY)) next(c, totals, Step::screen, " ");
        break;
      case Step::screen:
        if (saw(c, ANY_KEY)) next(c, totals, Step::prompt, " ");
        break;
      case Step::prompt:
        if (saw(c, PROMPT)) {
          if (c.visits % 2)
            next(c, totals, Step::guess, "g\r");
          else
            next(c, totals, Step::dice, "d\r");
        }
        break;
      case Step::guess:
        if (saw(c, "Guess 1: ")) {
          ++c.played;
          next(c, totals, Step::door_end, "q\r");
        }
        break;
      case Step::dice:
        if (saw(c, "Round 1 - Enter rolls, Q quits: ")) {
          ++c.played;
          next(c, totals, Step::door_end, "q\r");
        } else if (saw(c, LOCK_REFUSED)) {
          ++c.lock_refused;
          next(c, totals, Step::after_door);
        }
        break;
      case Step::door_end:
        if (saw(c, "Press Enter to return to the menu. ")) next(c, totals, Step::after_door, "\r");
        break;
      case Step::after_door:
        if (saw(c, ANY_KEY)) next(c, totals, Step::back_at_prompt, " ");
        break;
      case Step::back_at_prompt:
        if (saw(c, PROMPT)) next(c, totals, Step::quit, "Q\r");
        break;
      case Step::goodbye:
        if (saw(c, "Thanks for calling!")) {
          next(c, totals, Step::done);
          c.line.close_now();
        }
        break;
      case Step::done: break;
    }
    if (c.step != Step::menu && c.step != Step::done && !c.failed &&
        Clock::now() - c.step_since > std::chrono::seconds(STEP_LIMIT_S))
      stuck(c, "waited " + std::to_string(STEP_LIMIT_S) + " s");
  }

  static constexpr int STEP_LIMIT_S = 60;
  rig::System& system_;
  double seconds_;
  std::vector<Caller> callers_;
  Clock::time_point end_;
  std::mt19937 random_{20261222};
};

struct Resident {
  std::string name;
  pid_t pid;
  int fds;
};

std::vector<Resident> residents(const rig::System& s) {
  std::vector<Resident> out;
  out.push_back({"bbskernel", s.kernel_pid(), rig::descriptor_count(s.kernel_pid())});
  for (int i = 0; i < 2; ++i) out.push_back({"corvane", s.node_pid(i), rig::descriptor_count(s.node_pid(i))});
  for (pid_t p : s.pids_of("pellomir")) out.push_back({"pellomir", p, rig::descriptor_count(p)});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int callers = 100;
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--callers" && i + 1 < argc)
      callers = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (a.rfind("--benchmark", 0) == 0)
      continue;  // from scripts/bench.sh: the full run
    else {
      std::fprintf(stderr, "usage: bench_system_load [--callers N] [--seconds S]\n");
      return 2;
    }
  }
  if (callers < 1 || callers > 248) {
    std::fprintf(stderr, "bench_system_load: 1 to 248 callers\n");
    return 2;
  }
  // A hundred callers and their tasks need a few hundred descriptors.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
    files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }

  rig::System system;
  rig::Options options;
  options.caller_lines = callers;
  options.users = callers;
  std::string error;
  if (!system.start(options, error)) {
    std::printf("FAIL: the system did not start: %s\n%s", error.c_str(), system.log().c_str());
    return 1;
  }
  std::vector<Resident> before = residents(system);
  verdict(before.size() == 5, "the kernel, two hosts and two links run");

  Load load(system, callers, seconds);
  Totals totals;
  auto start = Clock::now();
  bool through = load.run(totals);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "load callers=%d seconds=%.0f wall=%.1f visits=%d played=%d not_available=%d in_use=%d "
      "lock_refused=%d plays_per_s=%.2f longest_step_s=%.2f (%s)\n",
      callers, seconds, wall, totals.visits, totals.played, totals.not_available, totals.in_use, totals.lock_refused,
      totals.played / wall, totals.longest_step_s, totals.longest_step.c_str());
  verdict(through, "every caller got through every step");
  int idle_callers = 0;
  for (const Caller& c : load.callers())
    if (c.visits == 0) ++idle_callers;
  verdict(idle_callers == 0, std::to_string(idle_callers) + " callers never chose the doors");
  verdict(totals.visits == totals.played + totals.not_available + totals.in_use + totals.lock_refused,
          "each visit played or was refused");
  verdict(totals.played > 0, "callers played");

  verdict(system.wait_at_rest(), "only the kernel, the hosts and the links run afterwards");
  for (const rig::Process& p : system.processes())
    std::printf("  running: %d %s\n", static_cast<int>(p.pid), p.command.c_str());
  std::vector<Resident> after = residents(system);
  bool same = after.size() == before.size();
  for (size_t i = 0; same && i < before.size(); ++i) same = after[i].pid == before[i].pid;
  verdict(same, "the resident programs are the processes that started");
  for (size_t i = 0; same && i < before.size(); ++i) {
    // The kernel's listener may hold a connection that is just closing.
    bool settled = false;
    for (int tries = 0; tries < 50 && !settled; ++tries) {
      settled = rig::descriptor_count(before[i].pid) == before[i].fds;
      if (!settled) poll(nullptr, 0, 100);
    }
    verdict(settled, before[i].name + " holds " + std::to_string(rig::descriptor_count(before[i].pid)) +
                         " descriptors, " + std::to_string(before[i].fds) + " before");
    pid_t pid = before[i].pid;
    std::printf("  %s pid %d: VmHWM %ld kB, VmRSS %ld kB (anonymous %ld, files %ld, shared tables %ld)\n",
                before[i].name.c_str(), static_cast<int>(pid), rig::proc_status_kb(pid, "VmHWM"),
                rig::proc_status_kb(pid, "VmRSS"), rig::proc_status_kb(pid, "RssAnon"),
                rig::proc_status_kb(pid, "RssFile"), rig::mapping_rss_kb(pid, "memfd:bbskernel-tables (deleted)"));
  }
  std::vector<std::string> debris;
  for (const auto& e : std::filesystem::directory_iterator(system.data())) {
    std::string name = e.path().filename().string();
    if ((name.rfind("GAME", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".LOK") ||
        name.find(".tmp") != std::string::npos)
      debris.push_back(name);
  }
  verdict(debris.empty(), "no lock or temporary file left" + (debris.empty() ? "" : ": " + debris[0]));
  auto games = std::filesystem::file_size(system.data() + "/GAMES.DAT");
  // As many records as the example data directory started with.
  auto example_games = std::filesystem::file_size(std::string(CORVANE_SOURCE_DIR) + "/examples/data/GAMES.DAT");
  verdict(games == example_games && games % records::GAME_RECORD_SIZE == 0,
          "GAMES.DAT is whole (" + std::to_string(games) + " bytes)");
  std::string log = system.log();
  verdict(rig::System::count(log, "was ended by signal") == 0, "no task was killed");
  verdict(rig::System::count(log, "left the kernel") == 0, "no task broke its connection");
  int status = system.stop();
  verdict(status == 0, "the kernel stopped with status 0");
  std::printf("%s\n", fail_count == 0 ? "PASS" : "FAIL");
  return fail_count == 0 ? 0 : 1;
}
