/*
 * Signals arrive as records on a signalfd and are read in the loop like other input, not in a
 * handler, so they must be blocked beforehand or they take their default action. Each pass runs
 * the timers, which may bring the next wake-up forward, then gathers the descriptors to watch and
 * sleeps until one is ready or that time comes. A shutdown only sets state and sends requests;
 * later passes press the tasks that remain and leave the loop once no task and no open caller line
 * is left.
 */
#include "kernel/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "bbs/kernel_message.h"
#include "kernel/lines/bell_waker.h"
#include "kernel/callers/caller_port.h"
#include "kernel/lines/channels.h"
#include "kernel/base/clock.h"
#include "kernel/front/front.h"
#include "kernel/lines/host_port.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/tasks/messages.h"
#include "kernel/callers/rlogin.h"
#include "kernel/callers/ssh.h"
#include "kernel/callers/web_gateway.h"
#include "kernel/base/settings.h"
#include "kernel/console/sysop.h"
#include "kernel/tasks/tasks.h"
#include "kernel/front/users.h"
#include "kernel/lines/watch_set.h"
#include "platform/fd.h"

namespace kernel {
namespace {

constexpr int64_t STOP_GRACE_MS = 3000;  // tasks told to stop have this long before SIGTERM
constexpr int64_t TERM_GRACE_MS = 2000;  // and this long after it before SIGKILL

platform::Fd signal_fd;
bool stopping = false;
int stop_stage = 0;  // 0 told to stop, 1 SIGTERM sent, 2 SIGKILL sent
// In now_ms() time, the end of the current stage; it means nothing until stopping is set.
int64_t stop_deadline = 0;

// One list serves both the mask and the signalfd: a signal missing from the mask would not be held
// for reading, and one missing from the signalfd would stay blocked and unread.
void kernel_signals(sigset_t& set) {
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
}

void reread_settings() {
  std::string error;
  std::vector<std::string> notes;
  if (!reload_settings(settings, error, notes)) {
    log_kernel("SIGHUP: the settings were not changed: %s", error.c_str());
    return;
  }
  log_kernel("SIGHUP: settings read again (%zu rlogin peer(s), %d minutes, %d calls per address)",
             settings.rlogin_peers.size(), settings.minutes, settings.per_address);
  for (const std::string& n : notes) log_kernel("SIGHUP: %s", n.c_str());
}

void read_signals() {
  signalfd_siginfo info{};
  // The descriptor is non-blocking, so the read that finds no signal left fails and ends the loop.
  while (read(signal_fd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) continue;
    // Started from config files, SIGHUP reads them again; callers stay on.
    if (info.ssi_signo == SIGHUP && has_config_file()) {
      reread_settings();
      continue;
    }
    // A SIGHUP without a config file also ends here and stops the kernel.
    begin_shutdown(strsignal(static_cast<int>(info.ssi_signo)));
  }
  // Pending signals of one kind merge, so a single SIGCHLD may stand for several ended children;
  // reaping once after the drain does not rely on their count.
  tasks_reap();
}

void read_hash_results() {
  HashResult r;
  while (hash_take_result(r)) front_hash_done(r);
}

// With a shutdown begun at 0 ms, stage 1 comes at 3000 and stage 2 at 5000, or later if the loop
// wakes late. After stage 2 there is nothing stronger to send, so no further deadline is set.
void shutdown_timers(int64_t now, int64_t& next) {
  if (!stopping) return;
  if (now >= stop_deadline && stop_stage < 2) {
    ++stop_stage;
    if (!tasks.empty()) log_kernel("%s the tasks still running", stop_stage == 1 ? "terminating" : "killing");
    for (auto& [id, t] : tasks) signal_task(id, stop_stage == 2);
    stop_deadline = now + TERM_GRACE_MS;
  }
  if (stop_stage < 2) next = std::min(next, stop_deadline);
}

bool finished() {
  if (!stopping) return false;
  if (!tasks.empty()) return false;
  for (const Line& l : lines)
    if (!l.host && l.fd.valid()) return false;
  return true;
}

}  // namespace

bool shutting_down() { return stopping; }

void begin_shutdown(const char* why) {
  // A second signal neither extends the grace period nor repeats the messages.
  if (stopping) return;
  stopping = true;
  stop_deadline = now_ms() + STOP_GRACE_MS;
  log_kernel("shutting down (%s)", why);
  telnet_close_listener();
  rlogin_close_listener();
  ssh_close_listener();
  web_close_listener();
  for (Line& l : lines) {
    for (uint16_t id : l.tasks) {
      auto it = tasks.find(id);
      if (it != tasks.end()) it->second.stop_sent = true;
    }
    // One message on the line's input channel serves all its tasks, each marked above.
    if (!l.tasks.empty()) send_kernel_message(input_channel_of(l.number), bbs::MSG_STOP, l.number);
    if (!l.host && l.fd.valid()) caller_end_call(l.number, "\r\nThe BBS is shutting down. Goodbye.\r\n", "shutdown");
  }
}

void block_kernel_signals() {
  sigset_t set;
  kernel_signals(set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int run_event_loop() {
  sigset_t set;
  kernel_signals(set);
  signal_fd.reset(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signal_fd) {
    log_kernel("signalfd: %s", std::strerror(errno));
    return 1;
  }
  if (!kernel_watch.open()) {
    log_kernel("epoll: %s", std::strerror(errno));
    return 1;
  }
  kernel_watching = true;
  bell_waker_start();
  std::vector<PollEntry> entries;
  int status = 0;
  while (!finished()) {
    bell_waker_pass();
    tasks_read_output_rings();
    // One reading of the clock for all timers; each may lower next, which starts at 60 seconds
    // ahead.
    int64_t now = now_ms();
    int64_t next = now + 60000;
    // The front's timers may end a call, which the callers' timers then
    // carry out: keep this order.
    tasks_timers(now, next);
    front_timers(now, next);
    shutdown_timers(now, next);
    caller_timers(now, next);
    host_timers(now, next);
    lines_timers(now, next);
    log_timers(now, next);
    sync_line_records();
    // The timers may have ended the last caller; without this second check the loop could sleep
    // although nothing is left to wait for.
    if (finished()) break;

    entries.clear();
    entries.push_back({signal_fd.get(), POLLIN, [](short) { read_signals(); }});
    if (hash_result_fd() >= 0) entries.push_back({hash_result_fd(), POLLIN, [](short) { read_hash_results(); }});
    sysop_poll(entries);
    caller_poll(entries);
    web_poll(entries);
    host_poll(entries);
    tasks_poll(entries);
    for (PollEntry& e : entries) kernel_watch.want(std::move(e));
    // The timers took time, so the clock is read again: a next already 40 ms past gives 0, not a
    // negative wait, which epoll takes as endless.
    int64_t wait = std::clamp<int64_t>(next - now_ms(), 0, INT_MAX);
    // Tasks tell a sleeping kernel of the output they put in their rings.
    // Any task can clear the flag that says it sleeps, so while tasks have
    // rings it looks at them at least once a second whatever they say.
    if (!kernel_going_to_sleep()) wait = 0;
    if (tasks_with_output_rings()) wait = std::min<int64_t>(wait, 1000);
    if (kernel_watch.wait(static_cast<int>(wait), kernel_awake) < 0) {
      log_kernel("epoll_wait: %s", std::strerror(errno));
      status = 1;
      break;
    }
  }
  bell_waker_stop();
  kernel_watching = false;
  kernel_watch = WatchSet{};
  signal_fd.reset();
  if (status != 0) return status;
  log_kernel("stopped");
  return 0;
}

}  // namespace kernel
