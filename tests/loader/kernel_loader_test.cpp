// tarnwick under the real bbskernel, started by the kernel's autoexec, its
// sysop commands and its BBS front.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/link/bbs_rig.h"

namespace {

using harness::BbsRig;
using harness::TestUser;

// Each tarnwick the kernel runs has its own task id; its log lines name it.
// The task started with exactly this command text, as "task N (tarnwick)".
std::string task_of(const std::string& log, const std::string& command) {
  size_t at = log.find("(tarnwick) started: " + command + " (pid");
  if (at == std::string::npos) return "";
  size_t start = log.rfind("task ", at);
  return start == std::string::npos ? "" : log.substr(start, at - start) + "(tarnwick)";
}

TEST(LoaderUnderKernel, WithoutALineNothingIsLoaded) {
  BbsRig rig{6, {4}};
  ASSERT_TRUE(rig.start({"TARNWICK.EXE", "TARNWICK.EXE /D", "TARNWICK.EXE /L /C6 /D"}));
  ASSERT_TRUE(rig.wait_log_count("is done with the line", 3)) << rig.log();
  ASSERT_TRUE(rig.wait_log_count("(tarnwick) ended with exit status 0", 3)) << rig.log();
  std::string log = rig.log();
  EXPECT_EQ(BbsRig::count(log, "Tarnwick Error, invalid port number."), 2u) << log;
  std::string quiet = task_of(log, "TARNWICK.EXE");
  ASSERT_FALSE(quiet.empty()) << log;
  EXPECT_EQ(log.find(quiet + ": "), std::string::npos) << "no log without /D\n" << log;
  EXPECT_EQ(log.find("(pellomir) started"), std::string::npos) << log;
  EXPECT_NE(rig.record(4).status.get(), 26);
}

TEST(LoaderUnderKernel, LoadThenLoadAgainOntoTheActiveLink) {
  BbsRig rig{6, {4}};
  ASSERT_TRUE(rig.start({"TARNWICK.EXE /L /C4 /D"}));
  ASSERT_TRUE(rig.wait_log("Pellomire v1.7 active on line 4.")) << rig.log();
  // The kernel answers a load as pending; load_result then gives the task.
  std::smatch m;
  std::string log = rig.log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("task ([0-9]+) \\(pellomir\\) started: PELLOMIR.EXE 4 1")));
  EXPECT_NE(log.find("(tarnwick): Loader returned a " + m[1].str()), std::string::npos) << log;
  ASSERT_TRUE(rig.wait_link_free(4));

  rig.sysop("load 4");
  EXPECT_TRUE(rig.wait_log("(tarnwick): Pellomire Already Active....")) << rig.log();
  EXPECT_TRUE(rig.wait_log_count("is done with the line", 2)) << rig.log();
  EXPECT_EQ(BbsRig::count(rig.log(), "(pellomir) started"), 1u) << rig.log();
  EXPECT_TRUE(rig.wait_link_free(4));
}

TEST(LoaderUnderKernel, KillActsWhenReadSoTheLineMustComeFirst) {
  BbsRig rig{6, {4}};
  ASSERT_TRUE(rig.start({"TARNWICK.EXE /L /C4 /D", "TARNWICK.EXE /D /K /C4"}));
  ASSERT_TRUE(rig.wait_log("Tarnwick error, no port given to kill.")) << rig.log();
  ASSERT_TRUE(rig.wait_log("Pellomire v1.7 active on line 4.")) << rig.log();
  ASSERT_TRUE(rig.wait_log_count("is done with the line", 2)) << rig.log();
  EXPECT_TRUE(rig.wait_link_free(4));
  EXPECT_EQ(rig.log().find("link leaving"), std::string::npos) << rig.log();

  rig.sysop("kill 4");  // TARNWICK.EXE /C4 /D /K
  EXPECT_TRUE(rig.wait_log("link ends (task")) << rig.log();
  EXPECT_TRUE(rig.wait_log("(pellomir) ended with exit status 0")) << rig.log();
}

TEST(LoaderUnderKernel, DashAndLowerCaseSwitches) {
  BbsRig rig{6, {4}};
  // The kill waits on the link's channel if it comes first, so the link
  // unloads whichever of the two runs first.
  ASSERT_TRUE(rig.start({"TARNWICK.EXE -l /x -C4 -d", "TARNWICK.EXE -c4 -k"}));
  EXPECT_TRUE(rig.wait_log("Pellomire v1.7 active on line 4.")) << rig.log();
  EXPECT_TRUE(rig.wait_log("link ends (task")) << rig.log();
  EXPECT_TRUE(rig.wait_log("(pellomir) ended with exit status 0")) << rig.log();
}

TEST(LoaderUnderKernel, RequestsGoToTheFirstFreeLinkInLineOrder) {
  BbsRig rig{6, {3, 5}};
  TestUser ann, bob, cid;
  bob.name = "Bob";
  cid.name = "Cid";
  ASSERT_TRUE(rig.add_user(ann) && rig.add_user(bob) && rig.add_user(cid));
  ASSERT_TRUE(rig.start({"TARNWICK.EXE /L /C5 /D", "TARNWICK.EXE /L /C3 /D"}));
  ASSERT_TRUE(rig.wait_link_free(3) && rig.wait_link_free(5)) << rig.log();

  auto a = rig.log_in(ann);
  ASSERT_TRUE(a);
  ASSERT_TRUE(BbsRig::enter_doors(*a)) << a->got();
  EXPECT_TRUE(rig.host(0).wait_for("\xA6"));
  EXPECT_TRUE(rig.wait_log("Pellomire activated on line 3 by line 0.")) << rig.log();

  auto b = rig.log_in(bob);
  ASSERT_TRUE(b);
  ASSERT_TRUE(BbsRig::enter_doors(*b)) << b->got();
  EXPECT_TRUE(rig.host(1).wait_for("\xA6"));
  EXPECT_TRUE(rig.wait_log("Pellomire activated on line 5 by line 1.")) << rig.log();

  auto c = rig.log_in(cid);
  ASSERT_TRUE(c);
  c->send("D");
  EXPECT_TRUE(c->wait_for("\r\nI'm sorry, the pellomire is not available at the moment, please try later.\r\n"))
      << c->got() << "\n"
      << rig.log();
  EXPECT_TRUE(c->wait_for("Command? ")) << c->got();
  EXPECT_TRUE(rig.host(0).carrier() && rig.host(1).carrier());

  // The first link is free again after its bridge: the next request is its.
  rig.host(0).send("\xE5");
  EXPECT_TRUE(a->wait_for("Command? ")) << a->got();
  ASSERT_TRUE(rig.wait_link_free(3));
  c->take();
  ASSERT_TRUE(BbsRig::enter_doors(*c)) << c->got();
  EXPECT_TRUE(rig.wait_log("Pellomire activated on line 3 by line 2.")) << rig.log();
  rig.host(0).send("\xE5");
  rig.host(1).send("\xE5");
  EXPECT_TRUE(rig.wait_log_count("is done with the line", 5)) << rig.log();
}

}  // namespace
