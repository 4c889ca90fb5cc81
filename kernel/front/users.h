// The BBS's users, kept in SQLite. Passwords are stored only as salted
// hashes (libsodium's crypto_pwhash_str). Hashing and checking are handed
// to one worker thread, so that the event loop never waits for them, which
// runs each in a short-lived helper process (kernel/front/password_helper.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/front/password_helper.h"

namespace kernel {

struct UserRow {
  int64_t id = 0;
  // The BBS a caller arrives from by rlogin (its peer tag); empty for the
  // BBS's own users. A user is the tag and the name together.
  std::string tag;
  std::string name, hash, realname, city, state, phone;
  uint16_t birthdate = 0;  // day number
  int ansi = 0;
  int level = 10;
  uint32_t logons = 0;
  uint16_t last_logon = 0;       // day number, 0 before the first logon
  uint16_t last_logon_time = 0;  // time word
  int32_t credits = 0;
  uint32_t flags = 0;
  int sex = 0;  // 1 male
  int screenlines = 24;
  int linelength = 80;
  int minutes_used = 0;  // of the day below
  uint16_t minutes_day = 0;
  int charset = 0;  // 0 not chosen yet, else a kernel::Charset
};

bool users_open(const std::string& path, std::string& error);
void users_close();
// Case-blind lookup by name among the BBS's own users (no tag).
bool user_find(const std::string& name, UserRow& out);
// Case-blind lookup by the tag and the name.
bool user_find(const std::string& tag, const std::string& name, UserRow& out);
// Adds the user (its id is set); false when the tag and name are taken or
// on error.
bool user_insert(UserRow& u);
// Stores the logon count, last logon date and time, the minutes and the
// character set.
void user_save(const UserRow& u);

// A public key a user logs in with by SSH.
struct UserKey {
  int64_t id = 0;
  std::string type;     // "ssh-ed25519", ...
  std::string blob;     // the key in base64, in its one plain form
  std::string comment;  // what followed the key on its line
};
// The user's keys, in the order they were added.
std::vector<UserKey> user_keys(int64_t user);
// Adds the key; false when the user has it already (`duplicate`) or on error.
bool user_key_add(int64_t user, const UserKey& key, bool& duplicate);
// Deletes one of the user's keys; false when the user has no such key.
bool user_key_delete(int64_t user, int64_t key_id);
// Whether the key (its base64) is one of the user's.
bool user_key_known(int64_t user, const std::string& blob);

// The hash worker: its jobs and results are the helper's (kernel/front/password_helper.h).
// `helper`: the program to start as the password helper (the kernel's own).
bool hash_worker_start(const std::string& helper);
void hash_worker_stop();
void hash_submit(HashJob job);
// Readable when results wait.
int hash_result_fd();
bool hash_take_result(HashResult& out);

}  // namespace kernel
