// The users file: one made by an older kernel, without the character set
// column, is brought up to date and keeps its users.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "kernel/charset.h"
#include "kernel/users.h"
#include "tests/kernel/running_kernel.h"

namespace {

TEST(UsersFile, OlderFileGetsTheCharacterSetColumn) {
  std::string dir = kernel_test::make_temp_dir();
  std::string path = dir + "/users.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* old_file =
      "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      " hash TEXT NOT NULL, realname TEXT NOT NULL DEFAULT '', city TEXT NOT NULL DEFAULT '',"
      " state TEXT NOT NULL DEFAULT '', phone TEXT NOT NULL DEFAULT '', birthdate INTEGER NOT NULL DEFAULT 0,"
      " ansi INTEGER NOT NULL DEFAULT 0, level INTEGER NOT NULL DEFAULT 10, logons INTEGER NOT NULL DEFAULT 0,"
      " last_logon INTEGER NOT NULL DEFAULT 0, last_logon_time INTEGER NOT NULL DEFAULT 0,"
      " credits INTEGER NOT NULL DEFAULT 0, flags INTEGER NOT NULL DEFAULT 0, sex INTEGER NOT NULL DEFAULT 0,"
      " screenlines INTEGER NOT NULL DEFAULT 24, linelength INTEGER NOT NULL DEFAULT 80,"
      " minutes_used INTEGER NOT NULL DEFAULT 0, minutes_day INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO users (name, hash, city, logons) VALUES ('Old Timer', 'h', 'Tulsa', 41);";
  ASSERT_EQ(sqlite3_exec(db, old_file, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  std::string error;
  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  kernel::UserRow u;
  ASSERT_TRUE(kernel::user_find("old timer", u));
  EXPECT_EQ(u.city, "Tulsa");
  EXPECT_EQ(u.logons, 41u);
  EXPECT_EQ(u.charset, 0);  // not chosen yet: the line's own applies at login
  u.charset = static_cast<int>(kernel::Charset::utf8);
  kernel::user_save(u);
  kernel::UserRow fresh;
  fresh.name = "New Comer";
  fresh.hash = "h";
  fresh.charset = static_cast<int>(kernel::Charset::cp437);
  ASSERT_TRUE(kernel::user_insert(fresh));
  kernel::users_close();

  // Opened again: nothing to add, both choices kept.
  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  ASSERT_TRUE(kernel::user_find("Old Timer", u));
  EXPECT_EQ(u.charset, static_cast<int>(kernel::Charset::utf8));
  ASSERT_TRUE(kernel::user_find("new comer", u));
  EXPECT_EQ(u.charset, static_cast<int>(kernel::Charset::cp437));
  kernel::users_close();
  std::filesystem::remove_all(dir);
}

// A users file that was there before, readable by others, is the
// owner's alone once the kernel has opened it; its users stay.
TEST(UsersFile, AnOlderFileIsMadeOwnerOnly) {
  std::string dir = kernel_test::make_temp_dir();
  std::string path = dir + "/users.db";
  std::string error;
  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  kernel::UserRow row;
  row.name = "Ann Caller";
  row.hash = "h";
  ASSERT_TRUE(kernel::user_insert(row));
  kernel::users_close();
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);

  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(kernel::user_find("ann caller", row));
  kernel::users_close();
  std::filesystem::remove_all(dir);
}

}  // namespace
