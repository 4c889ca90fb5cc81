// The kernel's answers to task requests, in process: tasks with no process
// on one end of a socket pair each, requests read as the event loop reads
// them (task_readable), over three lines with no port and no programs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bbs/kernel_message.h"
#include "bbs/kernel_services.h"
#include "bbs/kernel_wire.h"
#include "bbs/shared_tables.h"
#include "kernel/lines/channels.h"
#include "kernel/lines/lines.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"
#include "tests/kernel/lines_fixture.h"

namespace {

using namespace bbs::wire;

struct Reply {
  int32_t value = 0;
  std::string payload;
};

class TaskRequests : public kernel_test::LinesTest {
 protected:
  void SetUp() override {
    open_lines(3, [this] {
      std::filesystem::create_directory(dir + "/programs");
      kernel::settings.host_lines = {{1, "tcp:127.0.0.1:9"}};
      kernel::settings.programs = dir + "/programs";
    });
  }
  void TearDown() override {
    for (int fd : ends) close(fd);
    for (uint16_t id : ids) kernel::task_hung_up(id);
    EXPECT_TRUE(kernel::tasks.empty());
    close_lines();
  }

  // A new task on the line; returns its index here.
  size_t add_task(uint16_t line) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    uint16_t id = kernel::add_task_on_socket(line, sv[0], "test", 0);
    EXPECT_NE(id, 0);
    ids.push_back(id);
    ends.push_back(sv[1]);
    return ids.size() - 1;
  }

  void send_raw(size_t task, const std::string& packet) {
    ASSERT_EQ(send(ends[task], packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    kernel::task_readable(ids[task]);
  }

  void send_request(size_t task, uint8_t op, uint16_t a = 0, uint16_t b = 0, const std::string& payload = "",
                    uint32_t length = 0) {
    Request r{};
    r.op = op;
    r.a = a;
    r.b = b;
    r.length = length;
    send_raw(task, std::string(reinterpret_cast<const char*>(&r), sizeof r) + payload);
  }

  // The reply waiting for the task, if there is one.
  std::optional<Reply> reply(size_t task) {
    char buf[sizeof(int32_t) + MAX_MESSAGE + 64];
    ssize_t n = recv(ends[task], buf, sizeof buf, MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(sizeof(int32_t))) return std::nullopt;
    Reply r;
    std::memcpy(&r.value, buf, sizeof r.value);
    r.payload.assign(buf + sizeof r.value, static_cast<size_t>(n) - sizeof r.value);
    return r;
  }

  int32_t call(size_t task, uint8_t op, uint16_t a = 0, uint16_t b = 0, const std::string& payload = "",
               uint32_t length = 0) {
    send_request(task, op, a, b, payload, length);
    std::optional<Reply> r = reply(task);
    EXPECT_TRUE(r.has_value()) << "no reply to op " << int(op);
    return r ? r->value : INT32_MIN;
  }

  // Takes the task's initialisation message off channel 1.
  void take_init(size_t task) {
    send_request(task, OP_MSG_RECEIVE, bbs::CHANNEL_INIT, 100);
    std::optional<Reply> r = reply(task);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->value, static_cast<int32_t>(sizeof(bbs::InitMessage)));
  }

  bool alive(size_t task) { return kernel::task_alive(ids[task]); }

  std::vector<uint16_t> ids;
  std::vector<int> ends;
};

std::string message(uint16_t type, uint16_t line, const std::string& text = "") {
  std::string m(4, '\0');
  m[0] = static_cast<char>(type & 0xFF);
  m[1] = static_cast<char>(type >> 8);
  m[2] = static_cast<char>(line & 0xFF);
  m[3] = static_cast<char>(line >> 8);
  return m + text;
}

TEST_F(TaskRequests, ABrokenCallEndsTheTaskAndGivesBackWhatItHeld) {
  // A header cut short and a packet longer than the kernel reads.
  for (const std::string& broken : {std::string(5, '\x08'), std::string(MAX_PACKET + 100, '\x01')}) {
    size_t holder = add_task(0);
    size_t waiter = add_task(2);
    take_init(waiter);
    ASSERT_EQ(call(holder, OP_LOCK), 0);
    send_request(waiter, OP_LOCK);
    EXPECT_FALSE(reply(waiter).has_value());  // it waits for the holder
    send_raw(holder, broken);
    EXPECT_FALSE(alive(holder));
    char c;
    EXPECT_EQ(recv(ends[holder], &c, 1, MSG_DONTWAIT), 0);  // the kernel closed its end
    // The waiter has the critical section now; the holder's init message is gone.
    std::optional<Reply> granted = reply(waiter);
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(granted->value, 0);
    EXPECT_EQ(kernel::lock_holder(), ids[waiter]);
    EXPECT_EQ(call(waiter, OP_UNLOCK), 0);
    EXPECT_EQ(kernel::lock_holder(), 0);
    EXPECT_TRUE(kernel::channels.init.empty());
    EXPECT_EQ(kernel::lines[0].tasks.size(), 0u);
  }
}

TEST_F(TaskRequests, AnUnknownCallIsAnsweredMinusOne) {
  size_t t = add_task(0);
  for (uint8_t op : {uint8_t{0}, uint8_t{OP_OUTPUT + 1}, uint8_t{0xFF}}) EXPECT_EQ(call(t, op), -1) << int(op);
  EXPECT_TRUE(alive(t));
  EXPECT_EQ(call(t, OP_SET_MODE, 3), 0);  // and the next call is served
}

TEST_F(TaskRequests, AMessageLongerThanAChannelCarriesIsRefused) {
  size_t sender = add_task(0);
  size_t reader = add_task(2);
  const uint16_t channel = kernel::input_channel_of(2);
  // Told too long by the task's side, and sent whole past the limit.
  EXPECT_EQ(call(sender, OP_MSG_SEND, channel, 1, "", MAX_MESSAGE + 1), 0);
  EXPECT_EQ(call(sender, OP_MSG_SEND, channel, 0, message(1, 2, std::string(MAX_MESSAGE, 'x'))), 0);
  EXPECT_EQ(call(reader, OP_MSG_WAITING, channel), 0);
  // The longest there is goes through whole.
  std::string longest = message(1, 2, std::string(MAX_MESSAGE - 4, 'y'));
  EXPECT_EQ(call(sender, OP_MSG_SEND, channel, 0, longest), 0);
  send_request(reader, OP_MSG_RECEIVE, channel, 0xFFFF);
  std::optional<Reply> r = reply(reader);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value, static_cast<int32_t>(MAX_MESSAGE));
  EXPECT_EQ(r->payload, longest);
}

TEST_F(TaskRequests, ALoadNamesOnlyAProgramOfTheDirectory) {
  size_t t = add_task(0);
  struct Case {
    std::string command;
    int32_t result;
  } cases[] = {
      {"..", -2},
      {"../bin/sh", -2},
      {"..\\TARNWICK.EXE", -2},
      {"DOOR..EXE /R", -2},
      {"sub/door", -2},
      {"", -2},
      {"   ", -2},
      {std::string(MAX_COMMAND + 1, 'A'), -2},
      {"NOSUCH.EXE /R", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(t, OP_LOAD, 0, 0, c.command), 1) << c.command;
    EXPECT_EQ(call(t, OP_LOAD_RESULT), c.result) << c.command;
  }
  // A command the task's side found too long.
  EXPECT_EQ(call(t, OP_LOAD, 0, 0, "", MAX_COMMAND + 1), 1);
  EXPECT_EQ(call(t, OP_LOAD_RESULT), -2);
  EXPECT_EQ(kernel::tasks.size(), 1u);
}

TEST_F(TaskRequests, AnUnlockWithoutTheLockChangesNothing) {
  size_t a = add_task(0);
  size_t b = add_task(2);
  EXPECT_EQ(call(a, OP_UNLOCK), 0);
  EXPECT_EQ(kernel::lock_holder(), 0);
  ASSERT_EQ(call(a, OP_LOCK), 0);
  ASSERT_EQ(call(a, OP_LOCK), 0);  // nested
  EXPECT_EQ(call(b, OP_UNLOCK), 0);
  EXPECT_EQ(kernel::lock_holder(), ids[a]);
  EXPECT_EQ(call(a, OP_UNLOCK), 0);
  EXPECT_EQ(kernel::lock_holder(), ids[a]);
  EXPECT_EQ(call(a, OP_UNLOCK), 0);
  EXPECT_EQ(kernel::lock_holder(), 0);
}

TEST_F(TaskRequests, AReceiveWithNoRoomLeavesTheMessageWaiting) {
  size_t t = add_task(0);
  take_init(t);
  const uint16_t channel = kernel::input_channel_of(0);
  EXPECT_EQ(call(t, OP_MSG_RECEIVE, channel, 0), 0);  // none waits
  EXPECT_EQ(call(t, OP_MSG_SEND, channel, 0, message(8, 0)), 0);
  send_request(t, OP_MSG_RECEIVE, channel, 0);
  std::optional<Reply> r = reply(t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value, bbs::MSG_CALL_AGAIN);
  EXPECT_TRUE(r->payload.empty());
  EXPECT_EQ(call(t, OP_MSG_WAITING, channel), 1);
  // A room of 2 takes the message cut to its type.
  send_request(t, OP_MSG_RECEIVE, channel, 2);
  r = reply(t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value, 2);
  EXPECT_EQ(r->payload, message(8, 0).substr(0, 2));
  EXPECT_EQ(call(t, OP_MSG_WAITING, channel), 0);
}

TEST_F(TaskRequests, ACallSentWhileWaitingIsReadAfterTheAnswer) {
  size_t holder = add_task(0);
  size_t waiter = add_task(2);
  auto watched_for_calls = [&](size_t task) {
    std::vector<kernel::PollEntry> entries;
    kernel::tasks_poll(entries);
    for (const kernel::PollEntry& e : entries)
      if (e.fd == kernel::tasks[ids[task]].sock.get()) return (e.events & POLLIN) != 0;
    ADD_FAILURE() << "the task's socket is not in the loop";
    return false;
  };
  ASSERT_EQ(call(holder, OP_LOCK), 0);
  send_request(waiter, OP_LOCK);
  EXPECT_TRUE(watched_for_calls(waiter));  // waiting changes nothing in the loop's set
  send_request(waiter, OP_SET_MODE, 7);    // out of turn: kept, not read
  EXPECT_FALSE(reply(waiter).has_value());
  EXPECT_NE(kernel::tasks[ids[waiter]].mode, 7);
  EXPECT_FALSE(watched_for_calls(waiter));
  EXPECT_EQ(call(holder, OP_UNLOCK), 0);
  std::optional<Reply> granted = reply(waiter);
  ASSERT_TRUE(granted.has_value());
  EXPECT_EQ(granted->value, 0);
  EXPECT_TRUE(watched_for_calls(waiter));
  kernel::task_readable(ids[waiter]);
  std::optional<Reply> set = reply(waiter);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(kernel::tasks[ids[waiter]].mode, 7);
  EXPECT_EQ(call(waiter, OP_UNLOCK), 0);
}

TEST_F(TaskRequests, WhatEndsAYieldRingsTheBellOfTheLineASleeperWatches) {
  size_t on_two = add_task(2);
  size_t waker = add_task(0);
  take_init(on_two);
  take_init(waker);
  auto bell = [](uint16_t line) { return bbs::ring_bell_seen(*kernel::tables.ring(line)); };
  // Bytes reach line 0: its bell, and no other.
  uint32_t zero = bell(0), two = bell(2);
  const uint8_t key = 'k';
  kernel::line_input(0, &key, 1);
  EXPECT_NE(bell(0), zero);
  EXPECT_EQ(bell(2), two);
  // A message on line 2's input channel: line 2's bell.
  two = bell(2);
  EXPECT_EQ(call(waker, OP_MSG_SEND, kernel::input_channel_of(2), 0, message(bbs::MSG_STOP, 2)), 0);
  EXPECT_NE(bell(2), two);
  // A wake-up of a task that is not waiting for one: its own line's bell.
  two = bell(2);
  EXPECT_EQ(call(waker, OP_WAKE, ids[on_two]), 0);
  EXPECT_NE(bell(2), two);
  // A message on channel 1 it asked the kernel about: its own line's bell.
  EXPECT_EQ(call(on_two, OP_MSG_WAITING, bbs::CHANNEL_INIT), 0);
  two = bell(2);
  EXPECT_EQ(call(waker, OP_MSG_SEND, bbs::CHANNEL_INIT, 0, message(0x7777, 0)), 0);
  EXPECT_NE(bell(2), two);
  // Nobody sleeps, so nothing is woken: the count of sleepers stays 0.
  EXPECT_EQ(kernel::tables.ring(2)->sleepers.load(), 0u);
}

}  // namespace
