// The minimal BBS front of a caller line: banner, the caller's character
// set (from the terminal type or a question), name and password (new
// callers register), the record of the user filled into the User table,
// the daily minutes, and a menu with the door games (D), the character
// set (C) and goodbye (G).
#pragma once
#include <cstdint>
#include <string>

#include "kernel/callers/rlogin.h"
#include "kernel/front/users.h"

namespace kernel {

enum class FrontStep {
  idle,
  terminal_type,  // waiting for the client's terminal type
  charset,        // the character set question before the name
  name,
  password_wait,  // the password prompt waits its turn (failed logins from the caller's address)
  password,
  register_confirm,
  reg_password,
  reg_password_again,
  reg_realname,
  reg_city,
  reg_state,
  reg_birthdate,
  reg_phone,
  reg_ansi,
  checking,  // waiting for the hash worker
  menu,
  menu_charset,  // the character set question from the menu
  ssh_login,     // an SSH caller's client logs in; the front shows nothing yet
  new_name,      // the name of a new user who came by SSH as "new"
  keys_menu,     // the caller's SSH keys, and what to do with them
  key_add,       // a public key line to add
  key_delete,    // the number of the key to delete
  task,          // a task runs on the line; the front reads nothing
  ended,
};

struct Front {
  FrontStep step = FrontStep::idle;
  std::string input;
  size_t max_input = 0;
  bool echo = true;
  int tries = 0;
  int64_t prompt_deadline = 0;
  int64_t login_deadline = 0;  // the BBS menu must be reached by then
  int64_t password_at = 0;     // when the password prompt that waits is due
  UserRow user;
  std::string password;
  uint32_t session = 0;
  int64_t connected_at = 0;  // when the call came, seconds since 1970
  bool logged_in = false;
  int64_t next_minute = 0;
  int minutes = 0;  // the caller's minutes per day on this call; 0: no limit
  // A caller sent by another BBS over rlogin: logged in by name, straight
  // to the door games, and let go when they end.
  bool rlogin = false;
  // A caller by SSH: logged in by the client (a password or a key), or
  // come as "new" to register; the front takes the line when the shell starts.
  bool ssh = false;
  bool ssh_known = false;  // the client logged in as `user`
  bool ssh_new = false;    // the caller registers
  std::string door_name;   // its name in the doors' User record
  std::string door;        // the game it asked for by command, or empty
  // Keys the caller typed that the front has not read yet. They wait here,
  // in the kernel's own memory, never in the line's input ring (which
  // every task can read): a password typed ahead is read from here too.
  std::string keys;
  size_t keys_read = 0;
};

// The front's state of each caller line, by line number, kept here rather
// than in the line table; made afresh whenever the line table is.
Front& front_of(uint16_t line);
void fronts_reset();

void front_start(uint16_t line);

// Logs the caller in by name (registering them on the first visit, with
// nothing but the name) and runs the door games at once, as if they had
// picked D; when the doors give the line back, the call ends.
void front_rlogin(uint16_t line, const RloginCaller& who);
// An SSH call's logins (kernel/callers/ssh.h): its login time starts; a
// password is checked (after the address's wait, when it has failed
// logins) and answered; a key is looked up; "new" may in to register; the
// shell starts, and the caller is at the BBS menu (or registers).
void front_ssh_started(uint16_t line);
void front_ssh_password(uint16_t line, const std::string& login, std::string& password);
bool front_ssh_key(uint16_t line, const std::string& login, const std::string& type, const std::string& blob,
                   bool signed_in);
bool front_ssh_none(uint16_t line, const std::string& login);
void front_ssh_shell(uint16_t line, const std::string& terminal);
// Reads what waits on the line while the front has it.
void front_input(uint16_t line);
// The line's task gave the line back (type 4) or ended.
void front_resume(uint16_t line);
// What the tasks tell the front of a caller line (given to them at
// start-up): a bridge took its input, so the front lets go of it if it
// still had it; the line came back, so a front that gave it to a task
// takes it again.
void front_input_taken(uint16_t line);
void front_given_back(uint16_t line);
void front_hash_done(const struct HashResult& r);
// The client told its terminal type, refused, or did not answer in time.
void front_terminal_type(uint16_t line);
// The call is over: the front forgets the caller.
void front_end(uint16_t line);
// Whether the front reads the line's input now.
bool front_reading(uint16_t line);
void front_timers(int64_t now, int64_t& next);
// Text for the sysop's list.
std::string front_state_text(uint16_t line);

// The front's own keys (front_keys.cpp). While the front has the line (no
// task took its input), what the caller types goes to the front alone and
// is traced as the front reads it: a key read at a password prompt only as
// a count ("password, 9 bytes").
bool front_holds_input(uint16_t line);
// Whether the prompt the front shows now takes a secret.
bool front_secret_prompt(uint16_t line);
// Keys that arrived while the front holds the line; it reads them at once
// where it can.
void front_keys_arrived(uint16_t line, const uint8_t* bytes, size_t n);
// How many more keys the front keeps unread.
size_t front_keys_room(uint16_t line);
// The next key for the front: the ring's first (what the caller typed to
// a task that has given the line back), then its own; traced as read.
bool front_next_key(uint16_t line, uint8_t& key);
// After a round of reading: the trace's pending count is written, the
// front's buffer is emptied once read, and what is left goes to the ring
// when a task has taken the line meanwhile.
void front_keys_done(uint16_t line);
// A task takes the line's input (the front's step becomes task): the keys
// the front holds unread go into the ring, for the task.
void front_hand_over(uint16_t line);
// The call is over: the keys left unread are wiped.
void front_keys_forget(uint16_t line);

}  // namespace kernel
