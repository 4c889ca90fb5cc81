#include "kernel/lines/watch_set.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kernel {
namespace {

uint32_t epoll_events(short events) {
  uint32_t e = 0;
  if (events & POLLIN) e |= EPOLLIN;
  if (events & POLLOUT) e |= EPOLLOUT;
  return e;
}

short poll_events(uint32_t e) {
  short r = 0;
  if (e & EPOLLIN) r |= POLLIN;
  if (e & EPOLLOUT) r |= POLLOUT;
  if (e & EPOLLHUP) r |= POLLHUP;
  if (e & EPOLLERR) r |= POLLERR;
  return r;
}

}  // namespace

bool WatchSet::open() {
  epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  return epoll_.valid();
}

WatchSet::Slot& WatchSet::slot(int fd) {
  if (static_cast<size_t>(fd) >= slots_.size()) slots_.resize(static_cast<size_t>(fd) + 1);
  return slots_[static_cast<size_t>(fd)];
}

void WatchSet::want(PollEntry entry) {
  if (entry.fd < 0) return;
  Slot& s = slot(entry.fd);
  s.pass = pass_;
  s.entry = static_cast<int>(entries_.size());
  entries_.push_back(std::move(entry));
}

void WatchSet::forget(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= slots_.size()) return;
  Slot& s = slots_[static_cast<size_t>(fd)];
  if (s.in_set) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    in_set_.erase(std::find(in_set_.begin(), in_set_.end(), fd));
  }
  s = Slot{};
}

size_t WatchSet::registered() const { return in_set_.size(); }

// Brings the epoll set to this pass's entries: a call only for what changed.
void WatchSet::sync() {
  for (size_t i = 0; i < in_set_.size();) {
    int fd = in_set_[i];
    Slot& s = slots_[static_cast<size_t>(fd)];
    if (s.pass == pass_) {
      ++i;
      continue;
    }
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    s.in_set = false;
    in_set_[i] = in_set_.back();
    in_set_.pop_back();
  }
  always_ready_.clear();
  for (const PollEntry& e : entries_) {
    Slot& s = slots_[static_cast<size_t>(e.fd)];
    if (s.refused) s = Slot{.pass = pass_, .entry = s.entry};  // it may be another file now: try again
    uint32_t events = epoll_events(e.events);
    if (s.in_set && s.events == events) continue;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = e.fd;
    int rc = epoll_ctl(epoll_.get(), s.in_set ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, e.fd, &ev);
    // Registered already under this number (a file closed without forget
    // and another opened): this one's events replace the old.
    if (rc != 0 && errno == EEXIST) rc = epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, e.fd, &ev);
    // Not registered any more (closed without forget): register it afresh.
    if (rc != 0 && errno == ENOENT) rc = epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, e.fd, &ev);
    if (rc == 0) {
      if (!s.in_set) in_set_.push_back(e.fd);
      s.in_set = true;
      s.events = events;
    } else if (errno == EPERM) {
      if (s.in_set) in_set_.erase(std::find(in_set_.begin(), in_set_.end(), e.fd));
      s.in_set = false;
      s.refused = true;
      always_ready_.push_back(e.fd);
    }
  }
}

int WatchSet::wait(int timeout_ms, void (*woke)()) {
  sync();
  constexpr int MAX_EVENTS = 256;
  epoll_event ready[MAX_EVENTS];
  int n = epoll_wait(epoll_.get(), ready, MAX_EVENTS, always_ready_.empty() ? timeout_ms : 0);
  if (woke) woke();
  int run = 0;
  if (n < 0 && errno != EINTR) {
    entries_.clear();
    ++pass_;
    return -1;
  }
  // Handlers of this pass may close descriptors and open others under the
  // same numbers: each entry is found through its slot as it was wanted,
  // and its handler checks that its file is still the one it meant.
  std::vector<PollEntry> entries = std::move(entries_);
  entries_.clear();
  uint64_t pass = pass_++;
  auto run_entry = [&](int fd, short revents) {
    if (fd < 0 || static_cast<size_t>(fd) >= slots_.size()) return;
    const Slot& s = slots_[static_cast<size_t>(fd)];
    if (s.pass != pass || s.entry < 0) return;
    PollEntry& e = entries[static_cast<size_t>(s.entry)];
    if (e.fd != fd) return;
    e.ready(revents);
    ++run;
  };
  for (int i = 0; i < n; ++i) run_entry(ready[i].data.fd, poll_events(ready[i].events));
  for (int fd : std::vector<int>(always_ready_)) run_entry(fd, POLLIN);
  return run;
}

WatchSet kernel_watch;
bool kernel_watching = false;

void loop_close(platform::Fd& fd) {
  if (!fd) return;
  if (kernel_watching) kernel_watch.forget(fd.get());
  fd.reset();
}

}  // namespace kernel
