/*
 * Keeps the user accounts and their SSH public keys in one SQLite file, and has passwords hashed
 * or checked on a thread of its own. users_open must succeed first: it creates the tables and
 * brings older files up to date, and the lookups and updates then share the one connection.
 * Password work goes from hash_submit into a queue, from there through worker_main to the helper
 * process, and back through a second queue. A byte written to a pipe makes hash_result_fd
 * readable, so that the event loop knows to call hash_take_result. While the worker runs, both
 * queues and its stop flag are touched only under worker_mutex.
 */
#include "kernel/front/users.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "kernel/base/log.h"
#include "kernel/front/password_helper.h"
#include "platform/fd.h"

namespace kernel {
namespace {

// Null until users_open and again after users_close. The lookups and updates test it; has_column
// and exec do not, and rely on users_open having opened it.
sqlite3* db = nullptr;

// The users table as this kernel makes it. A user is the tag (the rlogin
// peer the caller comes from, empty for the BBS's own) and the name.
std::string schema(const char* table) {
  // The table name is a parameter because add_tags builds the same table under a passing name.
  // NOCASE on name and tag also governs the UNIQUE rule: "Bob" and "bob" clash under one tag, but
  // not under two different tags.
  return std::string("CREATE TABLE IF NOT EXISTS ") + table +
         " ("
         " id INTEGER PRIMARY KEY,"
         " name TEXT NOT NULL COLLATE NOCASE,"
         " hash TEXT NOT NULL,"
         " realname TEXT NOT NULL DEFAULT '',"
         " city TEXT NOT NULL DEFAULT '',"
         " state TEXT NOT NULL DEFAULT '',"
         " phone TEXT NOT NULL DEFAULT '',"
         " birthdate INTEGER NOT NULL DEFAULT 0,"
         " ansi INTEGER NOT NULL DEFAULT 0,"
         " level INTEGER NOT NULL DEFAULT 10,"
         " logons INTEGER NOT NULL DEFAULT 0,"
         " last_logon INTEGER NOT NULL DEFAULT 0,"
         " last_logon_time INTEGER NOT NULL DEFAULT 0,"
         " credits INTEGER NOT NULL DEFAULT 0,"
         " flags INTEGER NOT NULL DEFAULT 0,"
         " sex INTEGER NOT NULL DEFAULT 0,"
         " screenlines INTEGER NOT NULL DEFAULT 24,"
         " linelength INTEGER NOT NULL DEFAULT 80,"
         " minutes_used INTEGER NOT NULL DEFAULT 0,"
         " minutes_day INTEGER NOT NULL DEFAULT 0,"
         " charset INTEGER NOT NULL DEFAULT 0,"
         " tag TEXT NOT NULL DEFAULT '' COLLATE NOCASE,"
         " UNIQUE (tag, name))";
}

// The public keys the users log in with by SSH, several a user. Older
// files get the table when the kernel opens them.
constexpr const char* KEYS_SCHEMA =
    "CREATE TABLE IF NOT EXISTS user_keys ("
    " id INTEGER PRIMARY KEY,"
    " user INTEGER NOT NULL,"
    " type TEXT NOT NULL,"
    " blob TEXT NOT NULL,"
    " comment TEXT NOT NULL DEFAULT '',"
    " UNIQUE (user, blob))";

// Columns added since the first users files, each with the statement that
// adds it to an older file.
struct AddedColumn {
  const char* name;
  const char* add;
};
// SQLite adds a NOT NULL column to a table with rows only if it has a default that is not null, so
// each statement here needs one.
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"charset", "ALTER TABLE users ADD COLUMN charset INTEGER NOT NULL DEFAULT 0"},
};

// The columns a users file had before the tag, all of which a file being
// given the tag has by then.
#define UNTAGGED_COLUMNS                                                                      \
  "id, name, hash, realname, city, state, phone, birthdate, ansi, level, logons, last_logon," \
  " last_logon_time, credits, flags, sex, screenlines, linelength, minutes_used, minutes_day, charset"
// The order is a contract with read_row, which reads by position: id is 0, charset 20 and tag 21.
constexpr const char* COLUMNS = UNTAGGED_COLUMNS ", tag";

// Copies the text, since SQLite's pointer lasts only until the next step or finalize. A NULL value
// becomes an empty string.
std::string text_column(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// Works only on a statement that selects COLUMNS, standing on a row; a column put in the middle of
// that list shifts every index after it.
void read_row(sqlite3_stmt* s, UserRow& u) {
  u.id = sqlite3_column_int64(s, 0);
  u.name = text_column(s, 1);
  u.hash = text_column(s, 2);
  u.realname = text_column(s, 3);
  u.city = text_column(s, 4);
  u.state = text_column(s, 5);
  u.phone = text_column(s, 6);
  u.birthdate = static_cast<uint16_t>(sqlite3_column_int(s, 7));
  u.ansi = sqlite3_column_int(s, 8);
  u.level = sqlite3_column_int(s, 9);
  // Read as 64 bits, because an unsigned 32-bit count can reach 4294967295, more than a signed int
  // holds.
  u.logons = static_cast<uint32_t>(sqlite3_column_int64(s, 10));
  u.last_logon = static_cast<uint16_t>(sqlite3_column_int(s, 11));
  u.last_logon_time = static_cast<uint16_t>(sqlite3_column_int(s, 12));
  u.credits = static_cast<int32_t>(sqlite3_column_int64(s, 13));
  u.flags = static_cast<uint32_t>(sqlite3_column_int64(s, 14));
  u.sex = sqlite3_column_int(s, 15);
  u.screenlines = sqlite3_column_int(s, 16);
  u.linelength = sqlite3_column_int(s, 17);
  u.minutes_used = sqlite3_column_int(s, 18);
  u.minutes_day = static_cast<uint16_t>(sqlite3_column_int(s, 19));
  u.charset = sqlite3_column_int(s, 20);
  u.tag = text_column(s, 21);
}

// table_info gives one row for each column of the table, with the column's name at index 1.
bool has_column(const char* name) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA table_info(users)", -1, &s, nullptr) != SQLITE_OK) return false;
  bool found = false;
  while (!found && sqlite3_step(s) == SQLITE_ROW) found = text_column(s, 1) == name;
  sqlite3_finalize(s);
  return found;
}

// Leaves `error` alone on success, so a chain of calls joined by && ends with the message of the
// one that failed.
bool exec(const std::string& sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

// A file made before the tag holds each name once (UNIQUE on the name
// alone, which no ALTER TABLE can lift): its table is copied into one of
// the present form, every user with an empty tag, and put in its place,
// all in one transaction, so that a failure half-way leaves the file as
// it was.
bool add_tags(std::string& error) {
  std::string why;
  // IMMEDIATE takes the write lock at once, so no other connection can change the users between
  // the copy and the drop. The ids are copied too, so keys stored under a user's id still belong
  // to the same user.
  bool ok = exec("BEGIN IMMEDIATE", why) && exec("DROP TABLE IF EXISTS users_with_tags", why) &&
            exec(schema("users_with_tags"), why) &&
            exec("INSERT INTO users_with_tags (" UNTAGGED_COLUMNS ") SELECT " UNTAGGED_COLUMNS " FROM users", why) &&
            exec("DROP TABLE users", why) && exec("ALTER TABLE users_with_tags RENAME TO users", why) &&
            exec("COMMIT", why);
  if (!ok) {
    std::string ignored;
    // The outcome goes into a string of its own so that `why` keeps the first cause. If BEGIN
    // itself failed there is no transaction, and this merely fails as well.
    exec("ROLLBACK", ignored);
    error = "cannot give the users their tag column: " + why;
  }
  return ok;
}

// Brings a users file made by an older kernel up to the present columns.
bool migrate(std::string& error) {
  // These columns come before the tag, because add_tags copies charset by name and would fail on a
  // file that lacks it.
  for (const AddedColumn& c : ADDED_COLUMNS) {
    if (has_column(c.name)) continue;
    std::string why;
    if (!exec(c.add, why)) {
      error = std::string("cannot add the column ") + c.name + ": " + why;
      return false;
    }
  }
  // A file just made from the present schema has the tag already and is not copied.
  return has_column("tag") || add_tags(error);
}

// The hash worker's queues.
std::mutex worker_mutex;
std::condition_variable worker_wake;
std::deque<HashJob> jobs;
std::deque<HashResult> results;
bool worker_stopping = false;
std::thread worker;
platform::Fd result_read, result_write;
// Set before the thread starts and only read by it afterwards, so it needs no lock.
std::string helper_program;

// Overwrites the characters before clearing, since clear alone leaves them in memory.
// sodium_memzero is a write the compiler may not drop as useless.
void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

// Takes one job at a time, so results come out in the order the jobs went in. The lock is let go
// while the helper runs; otherwise hash_submit would make the event loop wait for a whole hash.
void worker_main() {
  for (;;) {
    HashJob job;
    {
      std::unique_lock<std::mutex> lock(worker_mutex);
      worker_wake.wait(lock, [] { return worker_stopping || !jobs.empty(); });
      // Stopping is tested before the queue is used, so jobs still waiting are not begun.
      if (worker_stopping) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    HashResult r;
    // Carried over from the job, so that whoever takes the result can tell which request it
    // answers.
    r.line = job.line;
    r.session = job.session;
    r.verify = job.verify;
    run_in_password_helper(helper_program, job, r);
    wipe(job.password);
    {
      std::lock_guard<std::mutex> lock(worker_mutex);
      results.push_back(std::move(r));
    }
    // Written after the result is queued, so a reader woken by the byte finds it there. The
    // write's outcome can be ignored: if the pipe is full, it is readable already.
    char one = 1;
    (void)!write(result_write.get(), &one, 1);
  }
}

}  // namespace

// On failure `error` names the file and the connection is closed again, so db is null whenever
// this returns false. Failing to tighten the file's mode is only logged.
bool users_open(const std::string& path, std::string& error) {
  // The file holds password hashes: only its owner may read it.
  if (platform::Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)); fd) {
    // Also a file made before, which may have been readable by others.
    if (fchmod(fd.get(), 0600) != 0)
      log_kernel("users file %s: cannot make it the owner's only: %s", path.c_str(), std::strerror(errno));
  }
  // SQLite usually hands back a connection even when opening fails; the message is read from it,
  // and users_close must still release it.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error = "cannot open the users file " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    users_close();
    return false;
  }
  // Waits up to a second for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db, 1000);
  // On an older file this changes nothing, as the table exists; migrate then does the work.
  if (std::string why; !exec(schema("users"), why)) {
    error = "users file " + path + ": " + why;
    users_close();
    return false;
  }
  if (std::string why; !migrate(why) || !exec(KEYS_SCHEMA, why)) {
    error = "users file " + path + ": " + why;
    users_close();
    return false;
  }
  return true;
}

void users_close() {
  if (db) sqlite3_close(db);
  db = nullptr;
}

bool user_find(const std::string& name, UserRow& out) { return user_find("", name, out); }

// `out` is written only when a user is found. UNIQUE (tag, name) allows at most one match, so one
// step is enough.
bool user_find(const std::string& tag, const std::string& name, UserRow& out) {
  if (!db) return false;
  std::string sql = std::string("SELECT ") + COLUMNS + " FROM users WHERE tag = ?1 AND name = ?2";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(s, 1, tag.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  bool found = sqlite3_step(s) == SQLITE_ROW;
  if (found) read_row(s, out);
  sqlite3_finalize(s);
  return found;
}

// Parameters 1 to 6 are the texts, 7 to 20 the numbers and 21 the tag. The id is left out, so
// SQLite picks it and the caller's value is ignored.
bool user_insert(UserRow& u) {
  if (!db) return false;
  const char* sql =
      "INSERT INTO users (name, hash, realname, city, state, phone, birthdate, ansi, level, logons,"
      " last_logon, last_logon_time, credits, flags, sex, screenlines, linelength, minutes_used, minutes_day,"
      " charset, tag)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return false;
  const std::string* texts[] = {&u.name, &u.hash, &u.realname, &u.city, &u.state, &u.phone};
  for (int i = 0; i < 6; ++i) sqlite3_bind_text(s, i + 1, texts[i]->c_str(), -1, SQLITE_TRANSIENT);
  // The order must follow the column list above: numbers[0], the birthdate, is bound to ?7 and
  // numbers[13], the charset, to ?20.
  int64_t numbers[] = {u.birthdate, u.ansi, u.level,       u.logons,     u.last_logon,   u.last_logon_time, u.credits,
                       u.flags,     u.sex,  u.screenlines, u.linelength, u.minutes_used, u.minutes_day,     u.charset};
  for (int i = 0; i < 14; ++i) sqlite3_bind_int64(s, i + 7, numbers[i]);
  sqlite3_bind_text(s, 21, u.tag.c_str(), -1, SQLITE_TRANSIENT);
  // A taken tag and name breaks the UNIQUE rule, so the step gives an error instead of
  // SQLITE_DONE.
  bool ok = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_finalize(s);
  if (ok) u.id = sqlite3_last_insert_rowid(db);
  return ok;
}

// Writes only the columns named here: a change to the level, credits or hash in `u` does not reach
// the file. Errors are not reported to the caller.
void user_save(const UserRow& u) {
  if (!db) return;
  const char* sql =
      "UPDATE users SET logons = ?2, last_logon = ?3, last_logon_time = ?4, minutes_used = ?5,"
      " minutes_day = ?6, charset = ?7 WHERE id = ?1";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return;
  int64_t v[] = {u.id, u.logons, u.last_logon, u.last_logon_time, u.minutes_used, u.minutes_day, u.charset};
  for (int i = 0; i < 7; ++i) sqlite3_bind_int64(s, i + 1, v[i]);
  sqlite3_step(s);
  sqlite3_finalize(s);
}

// An empty list can mean no keys, no open file or a failed query.
std::vector<UserKey> user_keys(int64_t user) {
  std::vector<UserKey> keys;
  sqlite3_stmt* s = nullptr;
  if (!db || sqlite3_prepare_v2(db, "SELECT id, type, blob, comment FROM user_keys WHERE user = ?1 ORDER BY id", -1, &s,
                                nullptr) != SQLITE_OK)
    return keys;
  sqlite3_bind_int64(s, 1, user);
  while (sqlite3_step(s) == SQLITE_ROW)
    keys.push_back({sqlite3_column_int64(s, 0), text_column(s, 1), text_column(s, 2), text_column(s, 3)});
  sqlite3_finalize(s);
  return keys;
}

// The same key may belong to several users, as UNIQUE covers the user and the blob together.
// key.id is not used; SQLite assigns one.
bool user_key_add(int64_t user, const UserKey& key, bool& duplicate) {
  duplicate = false;
  sqlite3_stmt* s = nullptr;
  if (!db || sqlite3_prepare_v2(db, "INSERT INTO user_keys (user, type, blob, comment) VALUES (?1, ?2, ?3, ?4)", -1, &s,
                                nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_int64(s, 1, user);
  sqlite3_bind_text(s, 2, key.type.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, key.blob.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 4, key.comment.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  // None of the bound values is null, so the constraint that can fail here is UNIQUE (user, blob).
  duplicate = rc == SQLITE_CONSTRAINT;
  return rc == SQLITE_DONE;
}

// Matching the user as well as the id keeps one user's request from deleting another's key.
bool user_key_delete(int64_t user, int64_t key_id) {
  sqlite3_stmt* s = nullptr;
  if (!db || sqlite3_prepare_v2(db, "DELETE FROM user_keys WHERE user = ?1 AND id = ?2", -1, &s, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_int64(s, 1, user);
  sqlite3_bind_int64(s, 2, key_id);
  // A DELETE that matches nothing also ends in SQLITE_DONE, so the count of changed rows tells
  // whether the key was there.
  bool ok = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db) == 1;
  sqlite3_finalize(s);
  return ok;
}

// The blob is compared exactly, case included, as base64 needs. False also stands for a failed
// query.
bool user_key_known(int64_t user, const std::string& blob) {
  sqlite3_stmt* s = nullptr;
  if (!db ||
      sqlite3_prepare_v2(db, "SELECT 1 FROM user_keys WHERE user = ?1 AND blob = ?2", -1, &s, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_int64(s, 1, user);
  sqlite3_bind_text(s, 2, blob.c_str(), -1, SQLITE_TRANSIENT);
  bool found = sqlite3_step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  return found;
}

bool hash_worker_start(const std::string& helper) {
  // sodium_init gives 1 when it has run before, so only a negative value is a failure.
  if (sodium_init() < 0) return false;
  helper_program = helper;
  int result_pipe[2];
  // Both ends are non-blocking: hash_take_result reads until nothing is left, and the worker must
  // not hang on a full pipe.
  if (pipe2(result_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  result_read.reset(result_pipe[0]);
  result_write.reset(result_pipe[1]);
  worker_stopping = false;
  worker = std::thread(worker_main);
  return true;
}

// The flag is set under the lock so that the worker cannot miss it between its test and its sleep.
// A job already with the helper is finished first, as join waits for it. The pipe is closed only
// after that, because the worker still writes to it.
void hash_worker_stop() {
  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    worker_stopping = true;
    for (HashJob& j : jobs) wipe(j.password);
    jobs.clear();
  }
  worker_wake.notify_all();
  if (worker.joinable()) worker.join();
  result_read.reset();
  result_write.reset();
  results.clear();
}

void hash_submit(HashJob job) {
  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    jobs.push_back(std::move(job));
  }
  worker_wake.notify_one();
}

int hash_result_fd() { return result_read.get(); }

// Gives one result a call, but empties the pipe each time, so call it until it returns false. With
// three results waiting, the first call reads all three bytes and returns one result; the
// descriptor no longer shows the other two. Draining comes before looking at the queue, so a
// result queued later leaves its byte for the next poll.
bool hash_take_result(HashResult& out) {
  char drain[64];
  while (read(result_read.get(), drain, sizeof drain) > 0) {
  }
  std::lock_guard<std::mutex> lock(worker_mutex);
  if (results.empty()) return false;
  out = std::move(results.front());
  results.pop_front();
  return true;
}

}  // namespace kernel
