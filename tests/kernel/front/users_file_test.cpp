// The users file: one made by an older kernel, without the character set
// column or without the tag, is brought up to date and keeps its users;
// a user is the tag and the name together.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "kernel/filters/charset.h"
#include "kernel/front/users.h"
#include "tests/kernel/running_kernel.h"

namespace {

// Builds the old file with plain SQLite, then lets users_open bring it up to date. The user
// functions take no handle and work on the file that users_open opened, so each use of them here
// stands between an open and a close.
TEST(UsersFile, OlderFileGetsTheCharacterSetColumn) {
  std::string dir = kernel_test::make_temp_dir();
  std::string path = dir + "/users.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // This table has neither charset nor tag. The row names four columns and leaves the others to
  // their defaults.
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
  // The test's own connection is closed before the kernel opens the same file and changes its
  // table.
  sqlite3_close(db);

  std::string error;
  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  kernel::UserRow u;
  // Stored as 'Old Timer': names are found whatever their case.
  ASSERT_TRUE(kernel::user_find("old timer", u));
  EXPECT_EQ(u.city, "Tulsa");
  EXPECT_EQ(u.logons, 41u);
  EXPECT_EQ(u.charset, 0);  // not chosen yet: the line's own applies at login
  // The row is changed as it was found and saved whole, so the fields read above go back with it.
  // Whether the choice reached the file shows after the reopen.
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
  // No file is there yet, so the kernel makes it, with its present table.
  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  kernel::UserRow row;
  row.name = "Ann Caller";
  row.hash = "h";
  ASSERT_TRUE(kernel::user_insert(row));
  kernel::users_close();
  // Puts the file into the state of an older one. chmod sets the mode exactly, whatever the umask,
  // and comes after the close so that the next open is what has to change it.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);

  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask takes away the file type bits that st_mode also holds, leaving the permissions: 0644
  // has become 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Shows that the file was kept and not replaced by an empty one with the right mode.
  EXPECT_TRUE(kernel::user_find("ann caller", row));
  kernel::users_close();
  std::filesystem::remove_all(dir);
}

// A users file as kernels made it before the tag: one user per name.
TEST(UsersFile, FileWithoutTagsKeepsItsUsersAndTakesTaggedOnes) {
  std::string dir = kernel_test::make_temp_dir();
  std::string path = dir + "/users.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // This table has charset but no tag, and its UNIQUE stands on the name alone. SQLite's ALTER
  // TABLE cannot take such a constraint away, so two users called Ann need a table built anew,
  // with the rows carried over. The first INSERT names no columns: its 21 values go by position
  // and mostly differ, so that a column copied into the wrong place shows below.
  const char* before_tags =
      "CREATE TABLE IF NOT EXISTS users ( id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      " hash TEXT NOT NULL, realname TEXT NOT NULL DEFAULT '', city TEXT NOT NULL DEFAULT '',"
      " state TEXT NOT NULL DEFAULT '', phone TEXT NOT NULL DEFAULT '', birthdate INTEGER NOT NULL DEFAULT 0,"
      " ansi INTEGER NOT NULL DEFAULT 0, level INTEGER NOT NULL DEFAULT 10, logons INTEGER NOT NULL DEFAULT 0,"
      " last_logon INTEGER NOT NULL DEFAULT 0, last_logon_time INTEGER NOT NULL DEFAULT 0,"
      " credits INTEGER NOT NULL DEFAULT 0, flags INTEGER NOT NULL DEFAULT 0, sex INTEGER NOT NULL DEFAULT 0,"
      " screenlines INTEGER NOT NULL DEFAULT 24, linelength INTEGER NOT NULL DEFAULT 80,"
      " minutes_used INTEGER NOT NULL DEFAULT 0, minutes_day INTEGER NOT NULL DEFAULT 0,"
      " charset INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO users VALUES (7, 'Ann', '$argon2id$h', 'Ann Lee', 'Tulsa', 'OK', '555', 33000, 1, 10, 12,"
      " 45000, 1300, 5, 32, 1, 25, 79, 17, 45001, 2);"
      "INSERT INTO users (id, name, hash) VALUES (9, 'Bob', 'h2');";
  ASSERT_EQ(sqlite3_exec(db, before_tags, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  std::string error;
  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  kernel::UserRow u;
  // Without a tag argument the search is among the BBS's own users, whose tag is empty. Users from
  // before the tag must end up there.
  ASSERT_TRUE(kernel::user_find("ann", u));
  // The id has to stay as it was, because other data, such as a user's keys, is looked up by it.
  EXPECT_EQ(u.id, 7);
  EXPECT_EQ(u.tag, "");
  EXPECT_EQ(u.hash, "$argon2id$h");
  EXPECT_EQ(u.realname, "Ann Lee");
  EXPECT_EQ(u.city, "Tulsa");
  EXPECT_EQ(u.state, "OK");
  EXPECT_EQ(u.phone, "555");
  EXPECT_EQ(u.birthdate, 33000);
  EXPECT_EQ(u.ansi, 1);
  EXPECT_EQ(u.logons, 12u);
  EXPECT_EQ(u.last_logon, 45000);
  EXPECT_EQ(u.last_logon_time, 1300);
  EXPECT_EQ(u.credits, 5);
  EXPECT_EQ(u.flags, 32u);
  EXPECT_EQ(u.sex, 1);
  EXPECT_EQ(u.screenlines, 25);
  EXPECT_EQ(u.linelength, 79);
  EXPECT_EQ(u.minutes_used, 17);
  EXPECT_EQ(u.minutes_day, 45001);
  EXPECT_EQ(u.charset, 2);
  ASSERT_TRUE(kernel::user_find("Bob", u));
  // The gap between 7 and 9 shows that ids are carried over and not numbered afresh.
  EXPECT_EQ(u.id, 9);

  // Another BBS's Ann is another user; each tag holds a name once.
  kernel::UserRow far;
  far.tag = "far";
  far.name = "Ann";
  ASSERT_TRUE(kernel::user_insert(far));
  // user_insert writes the new id into the row it was given. It lies above the highest id carried
  // over, so no older user is hit.
  EXPECT_GT(far.id, 9);
  // Keeps the tag "far", so the first try differs from the stored user in the case of the name and
  // the second in the case of the tag. Both must be refused.
  kernel::UserRow again = far;
  again.name = "ANN";
  EXPECT_FALSE(kernel::user_insert(again));
  again.tag = "FAR";
  again.name = "Ann";
  EXPECT_FALSE(kernel::user_insert(again));  // tags are case-blind too
  kernel::UserRow own;
  own.name = "bob";
  own.hash = "h";
  // own.tag was not set and is empty, so "bob" meets the Bob carried over from the old file.
  EXPECT_FALSE(kernel::user_insert(own));  // the BBS's own names stay one each
  ASSERT_TRUE(kernel::user_find("far", "ann", u));
  EXPECT_EQ(u.id, far.id);
  // An unknown tag finds nobody; the search does not fall back to the BBS's own Ann.
  EXPECT_FALSE(kernel::user_find("near", "Ann", u));
  ASSERT_TRUE(kernel::user_find("Ann", u));
  EXPECT_EQ(u.id, 7);  // the BBS's own Ann
  kernel::users_close();

  // Opened again: nothing more to change, everyone still there.
  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  ASSERT_TRUE(kernel::user_find("Ann", u));
  EXPECT_EQ(u.id, 7);
  ASSERT_TRUE(kernel::user_find("far", "Ann", u));
  EXPECT_EQ(u.id, far.id);
  kernel::users_close();
  std::filesystem::remove_all(dir);
}

// The SSH keys of users in a file made before keys existed: the file
// gets their table at the open; a user holds a key once, deletes only
// their own, and keeps their keys across a reopen.
TEST(UsersFile, KeysOfAnOlderFilesUsers) {
  std::string dir = kernel_test::make_temp_dir();
  std::string path = dir + "/users.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The users table here already has charset, tag and the joint UNIQUE, so what the open has to
  // add is the table for keys. The ids 3 and 4 are set by hand so that the calls below can name
  // the users directly.
  const char* without_keys =
      "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, hash TEXT NOT NULL,"
      " realname TEXT NOT NULL DEFAULT '', city TEXT NOT NULL DEFAULT '', state TEXT NOT NULL DEFAULT '',"
      " phone TEXT NOT NULL DEFAULT '', birthdate INTEGER NOT NULL DEFAULT 0, ansi INTEGER NOT NULL DEFAULT 0,"
      " level INTEGER NOT NULL DEFAULT 10, logons INTEGER NOT NULL DEFAULT 0, last_logon INTEGER NOT NULL DEFAULT 0,"
      " last_logon_time INTEGER NOT NULL DEFAULT 0, credits INTEGER NOT NULL DEFAULT 0,"
      " flags INTEGER NOT NULL DEFAULT 0, sex INTEGER NOT NULL DEFAULT 0, screenlines INTEGER NOT NULL DEFAULT 24,"
      " linelength INTEGER NOT NULL DEFAULT 80, minutes_used INTEGER NOT NULL DEFAULT 0,"
      " minutes_day INTEGER NOT NULL DEFAULT 0, charset INTEGER NOT NULL DEFAULT 0,"
      " tag TEXT NOT NULL DEFAULT '' COLLATE NOCASE, UNIQUE (tag, name));"
      "INSERT INTO users (id, name, hash) VALUES (3, 'Ann', 'h'), (4, 'Bob', 'h');";
  ASSERT_EQ(sqlite3_exec(db, without_keys, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  std::string error;
  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  EXPECT_TRUE(kernel::user_keys(3).empty());
  // Starts as true so that the false expected below must have been set by the call.
  bool duplicate = true;
  // The leading 0 is in the place of the key's id, which the store gives out; the ids used for
  // deleting are read back through user_keys.
  ASSERT_TRUE(kernel::user_key_add(3, {0, "ssh-ed25519", "KEY1", "ann@home"}, duplicate));
  EXPECT_FALSE(duplicate);
  ASSERT_TRUE(kernel::user_key_add(3, {0, "ssh-rsa", "KEY2", ""}, duplicate));
  // Same user and same key with another comment: the comment does not make it a new key. The
  // return value says that nothing was added, and duplicate says why.
  EXPECT_FALSE(kernel::user_key_add(3, {0, "ssh-ed25519", "KEY1", "again"}, duplicate));
  EXPECT_TRUE(duplicate);
  ASSERT_TRUE(kernel::user_key_add(4, {0, "ssh-ed25519", "KEY1", "bob's copy"}, duplicate));  // another user's
  // Known is asked per user: KEY2 is Ann's, so the same question for Bob is answered with no.
  EXPECT_TRUE(kernel::user_key_known(3, "KEY2"));
  EXPECT_FALSE(kernel::user_key_known(4, "KEY2"));
  std::vector<kernel::UserKey> keys = kernel::user_keys(3);
  // Two, not three: the refused add left no row. An ASSERT, since the lines below index into the
  // list.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].type, "ssh-ed25519");
  // Still the first comment, so the refused add did not overwrite it with "again". The keys come
  // in the order they were added.
  EXPECT_EQ(keys[0].comment, "ann@home");
  EXPECT_EQ(keys[1].blob, "KEY2");
  // The user and the key's id must both match. The refusal leaves the key in place, which is why
  // Ann's own delete on the next line can still succeed.
  EXPECT_FALSE(kernel::user_key_delete(4, keys[1].id));  // not Bob's to delete
  EXPECT_TRUE(kernel::user_key_delete(3, keys[1].id));
  EXPECT_FALSE(kernel::user_key_known(3, "KEY2"));
  kernel::users_close();

  ASSERT_TRUE(kernel::users_open(path, error)) << error;
  EXPECT_TRUE(kernel::user_key_known(3, "KEY1"));
  EXPECT_TRUE(kernel::user_key_known(4, "KEY1"));
  // KEY2 stays deleted after the reopen, and Bob's copy of KEY1 is not counted among Ann's.
  EXPECT_EQ(kernel::user_keys(3).size(), 1u);
  kernel::users_close();
  std::filesystem::remove_all(dir);
}

}  // namespace
