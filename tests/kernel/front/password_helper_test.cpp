// Passwords are hashed and checked in a helper process: the kernel's own
// program started with --password-helper.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "kernel/front/password_helper.h"

namespace {

using namespace std::string_literals;

const std::string KERNEL = std::string(CORVANE_BIN_DIR) + "/bbskernel";

kernel::HashResult run(const std::string& program, bool verify, const std::string& password,
                       const std::string& hash = "") {
  kernel::HashJob job{3, 7, verify, password, hash};
  kernel::HashResult r;
  r.ok = r.answered = true;  // must be set by the run, not left over
  kernel::run_in_password_helper(program, job, r);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  return r;
}

TEST(PasswordHelper, MakesAHashThatChecksOnlyTheSamePassword) {
  ASSERT_GE(sodium_init(), 0);
  kernel::HashResult made = run(KERNEL, false, "pa55 word\x01\xFF");
  ASSERT_TRUE(made.answered);
  ASSERT_TRUE(made.ok);
  EXPECT_EQ(made.hash.rfind("$argon2id$", 0), 0u) << made.hash;
  // The interactive limits: 64 MiB, two passes.
  EXPECT_NE(made.hash.find("$m=65536,t=2,p=1$"), std::string::npos) << made.hash;
  EXPECT_EQ(crypto_pwhash_str_verify(made.hash.c_str(), "pa55 word\x01\xFF", 11), 0);

  kernel::HashResult right = run(KERNEL, true, "pa55 word\x01\xFF", made.hash);
  EXPECT_TRUE(right.answered);
  EXPECT_TRUE(right.ok);
  for (const char* other : {"pa55 word", "", "PA55 WORD\x01\xFF"}) {
    kernel::HashResult wrong = run(KERNEL, true, other, made.hash);
    EXPECT_TRUE(wrong.answered) << other;
    EXPECT_FALSE(wrong.ok) << other;
  }
}

TEST(PasswordHelper, AHashThatIsNoHashChecksNothing) {
  for (const std::string& stored : {std::string(""), std::string("h"), std::string(200, '$')}) {
    kernel::HashResult r = run(KERNEL, true, "pa55word", stored);
    EXPECT_FALSE(r.ok) << stored;
  }
}

// A helper that cannot start, dies, or answers something else is no answer
// at all, never a match.
TEST(PasswordHelper, NoHelperIsNoAnswer) {
  for (const std::string& program :
       {std::string("/nonexistent/bbskernel"), std::string("/bin/true"), std::string("/bin/echo")}) {
    for (bool verify : {false, true}) {
      kernel::HashResult r = run(program, verify, "pa55word", "$argon2id$v=19$m=8,t=1,p=1$x$y");
      EXPECT_FALSE(r.answered) << program << " verify=" << verify;
      EXPECT_FALSE(r.ok) << program << " verify=" << verify;
      EXPECT_TRUE(r.hash.empty()) << program;
    }
  }
}

// Straight to the helper: a request cut short, over-long or of an unknown
// kind gets no answer and a failed exit.
TEST(PasswordHelper, RefusesABadRequest) {
  const std::string requests[] = {
      "",                                                             // nothing
      "X\x04\x00\x00\x00pass"s,                                       // unknown kind
      "M\x09\x00\x00\x00pass"s,                                       // field longer than the request
      "M\x04\x00\x00\x00passEXTRA"s,                                  // bytes after the last field
      "V\x04\x00\x00\x00hash"s,                                       // no password field
      std::string("M\x80\x38\x01\x00", 5) + std::string(80000, 'x'),  // over the size limit
  };
  for (const std::string& request : requests) {
    std::string path = testing::TempDir() + "/helper-request";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(request.data(), 1, request.size(), f);
    std::fclose(f);
    std::string command = "'" + KERNEL + "' --password-helper < '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(out, "") << testing::PrintToString(request.substr(0, 12));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << testing::PrintToString(request.substr(0, 12));
  }
}

}  // namespace
