// The node's state file, NODE<n>/CORVANE.STA: its line and the reading of
// it, what a visit writes there (the caller at the menu, in a game, idle
// again), and a file that cannot be written.
#include "host/data/node_state.h"

#include <algorithm>

#include "host/core/session.h"
#include "host/core/startup.h"
#include "platform/process_info.h"
#include "tests/host/support/session_fixture.h"

namespace {

using namespace session_test;

host::LockOwner holder(const char* caller) {
  host::LockOwner o;
  o.node = 2;
  o.host = "pc1";
  o.boot = "boot-a";
  o.pid = 4242;
  o.start = 81234;
  o.since = 1700000000;
  o.caller = caller;
  return o;
}

host::NodeState state_of(host::NodeActivity activity, int game, const char* caller) {
  host::NodeState s;
  s.activity = activity;
  s.game = game;
  s.holder = holder(caller);
  return s;
}

TEST(NodeStateLine, ReadsBackWhatItWritesAndRefusesTheRest) {
  using A = host::NodeActivity;
  const std::string tail = "node=2 host=pc1 boot=boot-a pid=4242 start=81234 since=1700000000 caller=";
  EXPECT_EQ(host::format_node_state(state_of(A::Idle, -1, "")), "state=idle " + tail + "\n");
  EXPECT_EQ(host::format_node_state(state_of(A::Menu, -1, "Ann Caller")), "state=menu " + tail + "Ann Caller\n");
  EXPECT_EQ(host::format_node_state(state_of(A::Game, 7, "Ann Caller")), "state=game game=7 " + tail + "Ann Caller\n");
  // A name cannot carry a control character, nor a second line, into it.
  EXPECT_EQ(host::format_node_state(state_of(A::Menu, -1, "Ann\x1b[2J\nX")), "state=menu " + tail + "Ann?[2J?X\n");

  for (A a : {A::Idle, A::Menu, A::Game}) {
    host::NodeState read;
    ASSERT_TRUE(host::parse_node_state(host::format_node_state(state_of(a, 12, "Bo Peep")), read));
    EXPECT_EQ(read.activity, a);
    EXPECT_EQ(read.game, a == A::Game ? 12 : -1);
    EXPECT_EQ(read.holder.caller, "Bo Peep");
    EXPECT_EQ(read.holder.pid, 4242);
    EXPECT_EQ(read.holder.since, 1700000000);
  }

  const std::string good = host::format_node_state(state_of(A::Game, 3, "Ann"));
  const std::string refused[] = {
      "",
      "state=idle\n",
      "state=busy " + tail + "Ann\n",
      "state=game " + tail + "Ann\n",  // which game?
      "state=game game= " + tail + "Ann\n",
      "state=game game=-1 " + tail + "Ann\n",
      "state=game game=99999 " + tail + "Ann\n",
      "state=menu game=3 " + tail + "Ann\n",
      "state =menu " + tail + "Ann\n",
      good.substr(0, good.size() - 1),     // no line end
      good + "state=idle " + tail + "\n",  // a second line
      "state=menu node=2 host=pc1 boot=b pid=0 start=1 since=1 caller=A\n",
      std::string(2000, 'x'),
  };
  for (const std::string& text : refused) {
    host::NodeState read;
    EXPECT_FALSE(host::parse_node_state(text, read)) << text;
  }
}

class NodeState : public SessionTest {
 protected:
  std::string state_file() { return read_file(dir_ / "NODE1" / "CORVANE.STA"); }
  host::NodeState state() {
    host::NodeState s;
    EXPECT_TRUE(host::parse_node_state(state_file(), s)) << state_file();
    return s;
  }
};

// One visit through the idle loop: the caller's details, the menu, a game,
// the menu again, Q; each step replaces the line whole.
TEST_F(NodeState, TheFileFollowsTheCallerFromTheMenuIntoAGameAndBack) {
  add_game({"Number Guess", "G"});
  add_game({"Dice Duel", "D"});
  caller_is("Ann Caller", 1);
  typing = {"D\r", "Q\r"};
  host::write_node_state(host::NodeActivity::Idle);
  const int64_t start = clock.now();
  ASSERT_EQ(state().activity, host::NodeActivity::Idle);

  host::NodeState during{};
  std::vector<std::string> in_node_dir;
  spawner.on_run = [&](const std::vector<std::string>&) {
    during = state();
    for (auto& e : fs::directory_iterator(dir_ / "NODE1")) in_node_dir.push_back(e.path().filename().string());
    clock.advance_ms(90'000);  // a game of a minute and a half
    return 0;
  };
  std::string at_quit;
  port.on_send = [this, inner = port.on_send, &at_quit](uint8_t b) {
    if (b == CTRL_END) at_quit = state_file();
    inner(b);
  };
  port.push("\xA6");
  EXPECT_TRUE(host::idle_pass());
  ASSERT_EQ(spawner.runs.size(), 1u);

  EXPECT_EQ(during.activity, host::NodeActivity::Game);
  EXPECT_EQ(during.game, 1);
  EXPECT_EQ(during.holder.caller, "Ann Caller");
  EXPECT_EQ(during.holder.node, 1);
  EXPECT_EQ(during.holder.pid, platform::current_pid());
  EXPECT_EQ(during.holder.host, platform::host_name());
  EXPECT_GE(during.holder.since, start);
  EXPECT_LT(during.holder.since, start + 5);
  std::sort(in_node_dir.begin(), in_node_dir.end());
  EXPECT_EQ(in_node_dir, (std::vector<std::string>{"CHAIN.TXT", "CORVANE.STA"})) << "no temporaries";

  // Back at the menu after the game, since its end.
  host::NodeState back;
  ASSERT_TRUE(host::parse_node_state(at_quit, back)) << at_quit;
  EXPECT_EQ(back.activity, host::NodeActivity::Menu);
  EXPECT_EQ(back.holder.caller, "Ann Caller");
  EXPECT_GE(back.holder.since, start + 90);

  // Q ended the visit: the node is idle, with no caller, since then.
  host::NodeState after = state();
  EXPECT_EQ(after.activity, host::NodeActivity::Idle);
  EXPECT_EQ(after.holder.caller, "");
  EXPECT_GE(after.holder.since, start + 90);
}

TEST_F(NodeState, TheMenuIsWrittenOnceTheCallersDetailsHaveCome) {
  caller_is("Bo Peep", 0);
  std::string at_menu;
  typing = {"Q\r"};
  port.on_send = [this, inner = port.on_send, &at_menu](uint8_t b) {
    if (b == CTRL_END) at_menu = state_file();
    inner(b);
  };
  host::run_session();
  host::NodeState s;
  ASSERT_TRUE(host::parse_node_state(at_menu, s)) << at_menu;
  EXPECT_EQ(s.activity, host::NodeActivity::Menu);
  EXPECT_EQ(s.holder.caller, "Bo Peep");
}

TEST_F(NodeState, AFileThatCannotBeWrittenIsSaidOnceUntilItIsWrittenAgain) {
  const fs::path file = dir_ / "NODE1" / "CORVANE.STA";
  fs::create_directory(file);  // a directory in its place: the rename fails
  testing::internal::CaptureStderr();
  host::write_node_state(host::NodeActivity::Idle);
  host::write_node_state(host::NodeActivity::Idle);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("cannot write .\\NODE1\\CORVANE.STA"), std::string::npos) << err;

  fs::remove(file);
  testing::internal::CaptureStderr();
  host::write_node_state(host::NodeActivity::Idle);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(state().activity, host::NodeActivity::Idle);
  fs::remove(file);
  fs::create_directory(file);
  testing::internal::CaptureStderr();
  host::write_node_state(host::NodeActivity::Idle);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  fs::remove(file);

  // A node without its directory keeps no state, and says nothing of it.
  host::node = 7;
  testing::internal::CaptureStderr();
  host::write_node_state(host::NodeActivity::Idle);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(dir_ / "NODE7"));
}

}  // namespace
