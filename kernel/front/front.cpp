#include "kernel/front/front.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "bbs/day_number.h"
#include "kernel/callers/caller_port.h"
#include "kernel/callers/ssh.h"
#include "kernel/callers/ssh_key_line.h"
#include "kernel/callers/ssh_login_name.h"
#include "kernel/filters/charset.h"
#include "kernel/base/clock.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/callers/penalties.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"

namespace kernel {
namespace {

constexpr const char* DOOR_COMMAND = "TARNWICK.EXE /R";
constexpr int MAX_PASSWORD_TRIES = 3;
constexpr size_t MIN_PASSWORD = 4;
constexpr size_t MAX_PASSWORD = 64;
constexpr size_t MAX_KEY_LINE = 16384;
constexpr int64_t MINUTE_MS = 60000;

uint32_t last_session = 0;

struct Today {
  uint16_t day = 0;
  uint16_t time = 0;
};

Today today() {
  platform::LocalTime t = local_now();
  return {bbs::encode_day_number(t.year, t.month, t.day), bbs::encode_time_word(t.hour, t.minute)};
}

void say(uint16_t line, const std::string& text) { line_output_text(line, text); }

void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

void prompt(uint16_t line, FrontStep step, const std::string& text, size_t max_input, bool echo = true) {
  Front& f = front_of(line);
  f.step = step;
  wipe(f.input);
  f.max_input = max_input;
  f.echo = echo;
  f.prompt_deadline = now_ms() + settings.login_seconds * 1000LL;
  say(line, text);
}

void ask_name(uint16_t line) { prompt(line, FrontStep::name, "Name: ", sizeof(bbs::UserRecord::name) - 1); }

// The password prompt, when the caller's address has its turn (it waits
// after failed logins from there).
void ask_password(uint16_t line) {
  Line& l = lines[line];
  int64_t now = now_ms();
  int64_t wait = penalties.password_prompt(l.caller.source, now);
  if (wait > 0) {
    if (front_of(l.number).step != FrontStep::password_wait)
      log_line(line, "the password prompt waits %lld ms: failed logins from %s", static_cast<long long>(wait),
               l.caller.source.c_str());
    front_of(l.number).step = FrontStep::password_wait;
    front_of(l.number).password_at = now + wait;
    return;
  }
  prompt(line, FrontStep::password, "Password: ", MAX_PASSWORD, false);
}

// The character set question: each choice is a small box drawn in its own
// set (choice 1 in UTF-8, choice 2 in CP437 bytes), sent as it is on any
// line, so the caller picks the one that looks like a box.
constexpr const char* CHARSET_QUESTION =
    "\r\nWhich of these is a box on your screen?\r\n\r\n"
    "  1)  \u250C\u2500\u2500\u2510   UTF-8\r\n"
    "      \u2514\u2500\u2500\u2518\r\n\r\n"
    "  2)  \xDA\xC4\xC4\xBF   CP437\r\n"
    "      \xC0\xC4\xC4\xD9\r\n\r\n"
    "Type 1 or 2: ";

void ask_charset(uint16_t line, FrontStep step) {
  prompt(line, step, "", 1);
  line_output_as_is(line, CHARSET_QUESTION);
}

void show_menu(uint16_t line) {
  std::string menu =
      "\r\nMain menu\r\n"
      "  D) Door games\r\n"
      "  C) Character set (now ";
  menu += charset_name(lines[line].caller.charset);
  menu +=
      ")\r\n"
      "  K) SSH keys\r\n"
      "  G) Goodbye\r\n"
      "Command? ";
  prompt(line, FrontStep::menu, menu, 1);
}

void end_call(uint16_t line, const std::string& last_words, const char* why) {
  Front& f = front_of(line);
  f.step = FrontStep::ended;
  wipe(f.password);
  wipe(f.input);
  caller_end_call(line, last_words, why);
}

void copy_text(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  // The field was zeroed above: its last byte stays the terminator.
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));  // NOLINT(bugprone-not-null-terminated-result)
}

// The User table entry of the line, from the user's row; the password
// field stays empty: the BBS keeps no password in clear.
void fill_user_record(uint16_t line, const UserRow& u, const Today& now) {
  bbs::UserRecord& r = user_record(line);
  std::memset(&r, 0, sizeof r);
  copy_text(r.name, sizeof r.name, u.name);
  copy_text(r.realname, sizeof r.realname, u.realname);
  copy_text(r.city, sizeof r.city, u.city);
  copy_text(r.state, sizeof r.state, u.state);
  copy_text(r.homephone, sizeof r.homephone, u.phone);
  copy_text(r.dataphone, sizeof r.dataphone, u.phone);
  r.lastlogon_time = u.last_logon ? u.last_logon_time : now.time;
  r.lastlogon = u.last_logon ? u.last_logon : now.day;
  // An unknown birth date is today's, so that AGE reads 0 and games with
  // an age limit refuse the caller rather than take them for 125.
  r.birthdate = u.birthdate ? u.birthdate : now.day;
  r.linelength = u.linelength;
  r.logons.set(u.logons + 1);
  r.level = u.level;
  r.flags.set(u.flags);
  copy_text(r.usernumber, sizeof r.usernumber, std::to_string(u.id));
  r.sex = u.sex == 1 ? 1 : 0;
  r.screenlines = u.screenlines;
  r.credits.set(static_cast<uint32_t>(u.credits));
  // A caller of another BBS is known to the doors by its tagged name.
  const Front& f = front_of(line);
  if (f.rlogin) {
    copy_text(r.name, sizeof r.name, f.door_name);
    copy_text(r.door, sizeof r.door, f.door);
  }
}

void run_doors(uint16_t line);

void log_in(uint16_t line) {
  Line& l = lines[line];
  Front& f = front_of(l.number);
  UserRow& u = f.user;
  Today now = today();
  if (u.minutes_day != now.day) {
    u.minutes_day = now.day;
    u.minutes_used = 0;
  }
  int left = f.minutes - u.minutes_used;
  if (f.minutes > 0 && left <= 0) {
    log_line(line, "%s has no time left today", u.name.c_str());
    end_call(line, "\r\nYou have used your time for today. Please call again tomorrow.\r\n", "no time left today");
    return;
  }
  // The user's own character set from now on; a user who never chose one
  // keeps the one of this call. A caller by rlogin has the one their
  // terminal stands for on each call. The web page is a UTF-8 terminal
  // whatever the user chose elsewhere, and that choice is kept for then.
  if (!l.caller.web) {
    if (!f.rlogin && (u.charset == static_cast<int>(Charset::cp437) || u.charset == static_cast<int>(Charset::utf8)))
      caller_set_charset(line, static_cast<Charset>(u.charset));
    else
      u.charset = static_cast<int>(l.caller.charset);
  }
  fill_user_record(line, u, now);
  l.graphics = u.ansi ? 1 : 0;
  l.minutes_left = f.minutes > 0 ? static_cast<uint16_t>(left) : 0;
  line_record_changed(line);
  sync_line_records();
  u.logons += 1;
  u.last_logon = now.day;
  u.last_logon_time = now.time;
  user_save(u);
  f.logged_in = true;
  f.next_minute = now_ms() + MINUTE_MS;
  if (f.rlogin)
    log_line(line, "%s of peer %s logged in (user %lld)", u.name.c_str(), u.tag.c_str(), static_cast<long long>(u.id));
  else
    log_line(line, "%s logged in (user %lld)", u.name.c_str(), static_cast<long long>(u.id));
  std::string text = "\r\nWelcome, " + u.name + ". ";
  text +=
      f.minutes > 0 ? "You have " + std::to_string(left) + " minutes left today.\r\n" : "You have no time limit.\r\n";
  say(line, text);
  if (f.rlogin)
    run_doors(line);
  else
    show_menu(line);
}

void wrong_password(uint16_t line) {
  Line& l = lines[line];
  Front& f = front_of(l.number);
  int failures = penalties.failure(l.caller.source, now_ms());
  std::string name = printable_text(reinterpret_cast<const uint8_t*>(f.user.name.data()), f.user.name.size());
  log_line(line, "wrong password for %s from %s (%d failure%s counted for that address)", name.c_str(),
           l.caller.source.c_str(), failures, failures == 1 ? "" : "s");
  if (++f.tries >= MAX_PASSWORD_TRIES) {
    end_call(line, "\r\nWrong password. Goodbye.\r\n", "wrong password three times");
    return;
  }
  say(line, "\r\nWrong password.\r\n");
  ask_name(line);
}

// An SSH client's password was wrong (or named no user): counted against
// the address as at the password prompt; the third ends the call.
void ssh_wrong_password(uint16_t line) {
  Line& l = lines[line];
  Front& f = front_of(l.number);
  int failures = penalties.failure(l.caller.source, now_ms());
  std::string name = printable_text(reinterpret_cast<const uint8_t*>(f.user.name.data()), f.user.name.size());
  log_line(line, "wrong SSH password for %s%s from %s (%d failure%s counted for that address)",
           f.user.id ? "" : "unknown user ", name.c_str(), l.caller.source.c_str(), failures, failures == 1 ? "" : "s");
  f.user = UserRow{};
  f.step = FrontStep::ssh_login;
  ssh_answer(line, false);
  if (++f.tries >= MAX_PASSWORD_TRIES) end_call(line, "\r\nWrong password. Goodbye.\r\n", "wrong password three times");
}

// An SSH client's password is checked when the caller's address has its
// turn: after failed logins from there it waits as a password prompt does.
void check_ssh_password(uint16_t line) {
  Line& l = lines[line];
  Front& f = front_of(l.number);
  int64_t now = now_ms();
  int64_t wait = penalties.password_prompt(l.caller.source, now);
  if (wait > 0) {
    if (f.step != FrontStep::password_wait)
      log_line(line, "the SSH password check waits %lld ms: failed logins from %s", static_cast<long long>(wait),
               l.caller.source.c_str());
    f.step = FrontStep::password_wait;
    f.password_at = now + wait;
    return;
  }
  if (f.user.id == 0) {
    wipe(f.password);
    ssh_wrong_password(line);
    return;
  }
  f.step = FrontStep::checking;
  HashJob job{line, f.session, true, f.password, f.user.hash};
  wipe(f.password);
  hash_submit(std::move(job));
}

// NAME@TAG is how the doors know a caller of another BBS: a local user of
// that form would play as them. Says so when the name is refused.
bool refused_local_name(uint16_t line, const std::string& name) {
  if (name.find('@') == std::string::npos) return false;
  say(line, "\r\nA name may not hold '@': the doors use it for callers of other BBSes.\r\n");
  return true;
}

void ask_new_name(uint16_t line) {
  prompt(line, FrontStep::new_name, "Name for the new user: ", sizeof(bbs::UserRecord::name) - 1);
}

// The login name chosen again: a new user's by SSH, any other's at the
// name prompt.
void ask_name_again(uint16_t line) {
  if (front_of(line).ssh_new)
    ask_new_name(line);
  else
    ask_name(line);
}

void show_keys(uint16_t line) {
  Front& f = front_of(line);
  std::vector<UserKey> keys = user_keys(f.user.id);
  std::string text = "\r\nYour SSH keys\r\n";
  if (keys.empty()) text += "  none yet\r\n";
  for (size_t i = 0; i < keys.size(); ++i) {
    text += "  " + std::to_string(i + 1) + ") " + keys[i].type + " " + ssh_key_fingerprint(keys[i].blob);
    if (!keys[i].comment.empty()) text += " " + keys[i].comment;
    text += "\r\n";
  }
  text += "  A) Add a key  D) Delete a key  Q) Back to the menu\r\nKeys? ";
  prompt(line, FrontStep::keys_menu, text, 1);
}

void add_key(uint16_t line, const std::string& text) {
  Front& f = front_of(line);
  SshKeyLine k;
  std::string why;
  if (!parse_ssh_key_line(text, k, why)) {
    say(line, "That is no public key line: " + why + ".\r\n");
    show_keys(line);
    return;
  }
  bool duplicate = false;
  std::string fingerprint = ssh_key_fingerprint(k.blob);
  if (user_key_add(f.user.id, {0, k.type, k.blob, k.comment}, duplicate)) {
    log_line(line, "%s added an SSH key (%s %s)", f.user.name.c_str(), k.type.c_str(), fingerprint.c_str());
    say(line, "Key added: " + k.type + " " + fingerprint + ".\r\n");
  } else {
    say(line, duplicate ? "You have that key already.\r\n" : "Sorry, the key could not be stored.\r\n");
  }
  show_keys(line);
}

void delete_key(uint16_t line, const std::string& text) {
  Front& f = front_of(line);
  std::vector<UserKey> keys = user_keys(f.user.id);
  int n = 0;
  bool number = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
  if (number) n = std::stoi(text);
  if (n < 1 || static_cast<size_t>(n) > keys.size() || !user_key_delete(f.user.id, keys[n - 1].id)) {
    say(line, "No key was deleted.\r\n");
  } else {
    log_line(line, "%s deleted an SSH key (%s %s)", f.user.name.c_str(), keys[n - 1].type.c_str(),
             ssh_key_fingerprint(keys[n - 1].blob).c_str());
    say(line, "Key deleted.\r\n");
  }
  show_keys(line);
}

void run_doors(uint16_t line) {
  int id = start_task(line, DOOR_COMMAND, 0);
  if (id < 0) {
    constexpr const char* NOT_AVAILABLE = "\r\nThe door games are not available right now.\r\n";
    if (front_of(line).rlogin) {
      end_call(line, NOT_AVAILABLE, "the door games could not be started");
      return;
    }
    say(line, NOT_AVAILABLE);
    show_menu(line);
    return;
  }
  front_of(line).step = FrontStep::task;
}

std::string goodbye(const UserRow& u) { return "\r\nGoodbye, " + u.name + ". Thanks for calling!\r\n"; }

bool yes(const std::string& answer) { return !answer.empty() && std::toupper(answer[0]) == 'Y'; }

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// A date typed as MM/DD/YYYY (or with - or .); 0 when it is none.
uint16_t parse_date(const std::string& text) {
  int m = 0, d = 0, y = 0;
  char s1 = 0, s2 = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c%d%c", &m, &s1, &d, &s2, &y, &rest) != 5) return 0;
  if (s1 != s2 || (s1 != '/' && s1 != '-' && s1 != '.')) return 0;
  return bbs::encode_day_number(y, m, d);
}

// The registration of a new caller, one question a step (the table below).
// A text answer is kept trimmed in its field of the user's row and the
// `then` question follows; any other answer goes to its `take`, which says
// what comes next: another question, the same one again in other words
// when the answer will not do, or none (the name prompt, the hash worker).
// A question after an answer typed unseen (a password) starts on a new line.
struct Next {
  FrontStep step;
  const char* prompt = nullptr;  // the question in other words
};

Next take_confirm(uint16_t, std::string& text) { return {yes(text) ? FrontStep::reg_password : FrontStep::name}; }

Next take_password(uint16_t line, std::string& text) {
  if (text.size() < MIN_PASSWORD) {
    wipe(text);
    return {FrontStep::reg_password, "A password has at least 4 characters.\r\nChoose a password: "};
  }
  front_of(line).password = std::move(text);
  return {FrontStep::reg_password_again};
}

Next take_password_again(uint16_t line, std::string& text) {
  Front& f = front_of(line);
  bool same = text == f.password;
  wipe(text);
  if (!same) {
    wipe(f.password);
    return {FrontStep::reg_password, "The two differ.\r\nChoose a password: "};
  }
  return {FrontStep::reg_realname};
}

Next take_birthdate(uint16_t line, std::string& text) {
  UserRow& u = front_of(line).user;
  u.birthdate = parse_date(trimmed(text));
  if (u.birthdate == 0) return {FrontStep::reg_birthdate, "Please give the date as MM/DD/YYYY: "};
  return {FrontStep::reg_phone};
}

// The last answer: the password is hashed, and the user stored when the
// hash comes back (front_hash_done).
Next take_ansi(uint16_t line, std::string& text) {
  Front& f = front_of(line);
  f.user.ansi = yes(text) ? 1 : 0;
  f.step = FrontStep::checking;
  HashJob job{line, f.session, false, f.password, ""};
  wipe(f.password);
  hash_submit(std::move(job));
  return {FrontStep::checking};
}

struct Question {
  FrontStep step;
  const char* prompt;  // nullptr: worded by the step before (the name's)
  size_t max_input;
  bool echo;
  bool yes_no;                  // one key, Y or N, answers
  std::string UserRow::*field;  // where a text answer goes; `then` is asked next
  FrontStep then;
  Next (*take)(uint16_t line, std::string& text);  // the answer when there is no field
};

constexpr Question REGISTRATION[] = {
    {FrontStep::register_confirm, nullptr, 1, true, true, nullptr, FrontStep::idle, take_confirm},
    {FrontStep::reg_password, "Choose a password: ", MAX_PASSWORD, false, false, nullptr, FrontStep::idle,
     take_password},
    {FrontStep::reg_password_again, "The password again: ", MAX_PASSWORD, false, false, nullptr, FrontStep::idle,
     take_password_again},
    {FrontStep::reg_realname, "Real name: ", sizeof(bbs::UserRecord::realname) - 1, true, false, &UserRow::realname,
     FrontStep::reg_city, nullptr},
    {FrontStep::reg_city, "City: ", sizeof(bbs::UserRecord::city) - 1, true, false, &UserRow::city,
     FrontStep::reg_state, nullptr},
    {FrontStep::reg_state, "State: ", sizeof(bbs::UserRecord::state) - 1, true, false, &UserRow::state,
     FrontStep::reg_birthdate, nullptr},
    {FrontStep::reg_birthdate, "Birth date (MM/DD/YYYY): ", 10, true, false, nullptr, FrontStep::idle, take_birthdate},
    {FrontStep::reg_phone, "Phone number: ", sizeof(bbs::UserRecord::homephone) - 1, true, false, &UserRow::phone,
     FrontStep::reg_ansi, nullptr},
    {FrontStep::reg_ansi, "ANSI graphics (Y/N)? ", 1, true, true, nullptr, FrontStep::idle, take_ansi},
};

const Question* registration_question(FrontStep step) {
  for (const Question& q : REGISTRATION)
    if (q.step == step) return &q;
  return nullptr;
}

// Puts a question of the registration in the words given, taking as much
// as its answer may be and echoing it or not.
void ask(uint16_t line, const Question& q, const std::string& text) { prompt(line, q.step, text, q.max_input, q.echo); }

void answer_registration(uint16_t line, const Question& q, std::string& text) {
  Next next{q.then};
  if (q.field)
    front_of(line).user.*q.field = trimmed(text);
  else
    next = q.take(line, text);
  const Question* asked = registration_question(next.step);
  if (!asked) {
    if (next.step == FrontStep::name) ask_name(line);
    return;
  }
  std::string words = q.echo ? "" : "\r\n";
  words += next.prompt ? next.prompt : asked->prompt;
  ask(line, *asked, words);
}

void answer(uint16_t line, std::string text) {
  Front& f = front_of(line);
  UserRow& u = f.user;
  if (const Question* q = registration_question(f.step)) {
    answer_registration(line, *q, text);
    return;
  }
  switch (f.step) {
    case FrontStep::charset:
    case FrontStep::menu_charset: {
      Charset c = text == "1" ? Charset::utf8 : Charset::cp437;
      caller_set_charset(line, c);
      if (f.step == FrontStep::charset) {
        log_line(line, "the caller chose %s", charset_name(c));
        if (f.ssh_new)
          ask_new_name(line);
        else if (f.ssh)
          log_in(line);
        else
          ask_name(line);
        return;
      }
      u.charset = static_cast<int>(c);
      user_save(u);
      log_line(line, "%s chose %s", u.name.c_str(), charset_name(c));
      say(line, std::string("Character set: ") + charset_name(c) + ".\r\n");
      show_menu(line);
      return;
    }
    case FrontStep::name: {
      std::string name = trimmed(text);
      if (name.empty()) {
        ask_name(line);
        return;
      }
      u = UserRow{};
      if (user_find(name, u)) {
        ask_password(line);
      } else if (refused_local_name(line, name)) {
        ask_name(line);
      } else {
        u.name = name;
        u.charset = static_cast<int>(lines[line].caller.charset);
        ask(line, *registration_question(FrontStep::register_confirm),
            "No user of that name. Register as " + name + " (Y/N)? ");
      }
      return;
    }
    case FrontStep::new_name: {
      std::string name = trimmed(text);
      if (name.empty()) {
        ask_new_name(line);
        return;
      }
      u = UserRow{};
      if (user_find(name, u) || ssh_new_user_login(name)) {
        u = UserRow{};
        say(line, "That name is taken; please choose another.\r\n");
        ask_new_name(line);
        return;
      }
      if (refused_local_name(line, name)) {
        ask_new_name(line);
        return;
      }
      u.name = name;
      u.charset = static_cast<int>(lines[line].caller.charset);
      ask(line, *registration_question(FrontStep::reg_password), "Choose a password: ");
      return;
    }
    case FrontStep::keys_menu:
      switch (text.empty() ? 0 : std::toupper(static_cast<unsigned char>(text[0]))) {
        case 'A':
          prompt(line, FrontStep::key_add, "Paste your public key line (ssh-ed25519 AAAA... comment) and Enter:\r\n",
                 MAX_KEY_LINE);
          return;
        case 'D': prompt(line, FrontStep::key_delete, "Delete key number: ", 3); return;
        case 'Q': show_menu(line); return;
        default: show_keys(line); return;
      }
    case FrontStep::key_add: add_key(line, text); return;
    case FrontStep::key_delete: delete_key(line, trimmed(text)); return;
    case FrontStep::password: {
      say(line, "\r\n");
      f.step = FrontStep::checking;
      HashJob job{line, f.session, true, text, u.hash};
      wipe(text);
      hash_submit(std::move(job));
      return;
    }
    case FrontStep::menu:
      switch (text.empty() ? 0 : std::toupper(static_cast<unsigned char>(text[0]))) {
        case 'D': run_doors(line); return;
        case 'C': ask_charset(line, FrontStep::menu_charset); return;
        case 'K': show_keys(line); return;
        case 'G':
          log_line(line, "%s said goodbye", u.name.c_str());
          end_call(line, goodbye(u), "goodbye");
          return;
        default: show_menu(line); return;
      }
    default: return;
  }
}

// One typed byte at a prompt. A menu takes one key; the other prompts a
// line ended by CR.
void key(uint16_t line, uint8_t b) {
  Front& f = front_of(line);
  bool charset_question = f.step == FrontStep::charset || f.step == FrontStep::menu_charset;
  const Question* q = registration_question(f.step);
  bool yes_no = q && q->yes_no;
  if (f.step == FrontStep::menu || f.step == FrontStep::keys_menu || yes_no || charset_question) {
    // One key answers; a yes-or-no question takes only Y or N, the
    // character set question 1 or 2.
    if (b < 0x21 || b >= 0x7F) return;
    if (charset_question && b != '1' && b != '2') return;
    if (yes_no && std::toupper(b) != 'Y' && std::toupper(b) != 'N') return;
    say(line, std::string(1, static_cast<char>(b)) + "\r\n");
    answer(line, std::string(1, static_cast<char>(b)));
    return;
  }
  if (b == '\r') {
    if (f.echo) say(line, "\r\n");
    std::string text = std::move(f.input);
    f.input.clear();
    answer(line, std::move(text));
    return;
  }
  if (b == 8 || b == 127) {
    if (!f.input.empty()) {
      f.input.pop_back();
      if (f.echo) say(line, "\b \b");
    }
    return;
  }
  if (b < 0x20 || b >= 0x7F || f.input.size() >= f.max_input) return;
  f.input += static_cast<char>(b);
  if (f.echo) say(line, std::string(1, static_cast<char>(b)));
}

bool prompting(FrontStep s) {
  return s != FrontStep::idle && s != FrontStep::terminal_type && s != FrontStep::password_wait &&
         s != FrontStep::ssh_login && s != FrontStep::checking && s != FrontStep::task && s != FrontStep::ended;
}

}  // namespace

// A new call's front: what the last call left is wiped.
static Front& fresh_front(uint16_t line, int minutes) {
  Front& f = front_of(line);
  wipe(f.password);
  front_keys_forget(line);
  f = Front{};
  f.session = ++last_session;
  f.connected_at = seconds_now();
  f.login_deadline = now_ms() + settings.login_deadline * 1000LL;
  f.minutes = minutes;
  return f;
}

namespace {
std::vector<Front> fronts;
}  // namespace

Front& front_of(uint16_t line) {
  if (line >= fronts.size()) fronts.resize(std::max<size_t>(lines.size(), line + size_t{1}));
  return fronts[line];
}

void fronts_reset() { fronts.assign(lines.size(), Front{}); }

void front_start(uint16_t line) {
  Front& f = fresh_front(line, settings.minutes);
  say(line, "\r\nWelcome to the BBS, line " + std::to_string(line) + ".\r\n\r\n");
  if (caller_waiting_for_terminal_type(line))
    f.step = FrontStep::terminal_type;  // what the caller types meanwhile waits in the ring
  else
    ask_name(line);
}

void front_rlogin(uint16_t line, const RloginCaller& who) {
  Front& f = fresh_front(line, who.minutes);
  f.rlogin = true;
  f.door_name = who.door_name;
  f.door = who.door;
  UserRow& u = f.user;
  if (!user_find(who.tag, who.name, u)) {
    u = UserRow{};
    u.tag = who.tag;
    u.name = who.name;
    u.ansi = who.ansi ? 1 : 0;
    u.charset = static_cast<int>(lines[line].caller.charset);
    if (!user_insert(u)) {
      log_line(line, "%s of peer %s could not be registered", u.name.c_str(), u.tag.c_str());
      end_call(line, "\r\nSorry, the registration failed.\r\n", "registration failed");
      return;
    }
    log_line(line, "new user %s of peer %s registered (user %lld)", u.name.c_str(), u.tag.c_str(),
             static_cast<long long>(u.id));
  }
  u.ansi = who.ansi ? 1 : 0;  // the terminal of this call tells
  log_in(line);
}

void front_ssh_started(uint16_t line) {
  Front& f = fresh_front(line, settings.minutes);
  f.ssh = true;
  f.step = FrontStep::ssh_login;
}

namespace {

// The BBS's own user an SSH login name stands for: the name as it is
// first, then with each "_" a blank.
bool find_ssh_user(const std::string& login, UserRow& u) {
  for (bool underscore_is_blank : {false, true}) {
    std::string name = ssh_bbs_name(login, sizeof(bbs::UserRecord::name) - 1, underscore_is_blank);
    if (!name.empty() && user_find(name, u)) return true;
  }
  return false;
}

bool ssh_logging_in(uint16_t line) {
  const Front& f = front_of(line);
  return f.ssh && f.step == FrontStep::ssh_login && !f.ssh_known && !f.ssh_new && !lines[line].ending;
}

}  // namespace

void front_ssh_password(uint16_t line, const std::string& login, std::string& password) {
  Front& f = front_of(line);
  if (!ssh_logging_in(line)) {
    wipe(password);
    ssh_answer(line, false);
    return;
  }
  f.user = UserRow{};
  if (!find_ssh_user(login, f.user)) {
    f.user = UserRow{};
    f.user.name = login.substr(0, 64);
  }
  wipe(f.password);
  f.password = std::move(password);
  wipe(password);
  check_ssh_password(line);
}

bool front_ssh_key(uint16_t line, const std::string& login, const std::string&, const std::string& blob,
                   bool signed_in) {
  Front& f = front_of(line);
  UserRow u;
  if (!ssh_logging_in(line) || !find_ssh_user(login, u) || !user_key_known(u.id, blob)) return false;
  if (signed_in) {
    f.user = u;
    f.ssh_known = true;
    log_line(line, "%s logs in by SSH with the key %s", u.name.c_str(), ssh_key_fingerprint(blob).c_str());
  }
  return true;
}

bool front_ssh_none(uint16_t line, const std::string& login) {
  if (!ssh_logging_in(line) || !ssh_new_user_login(login)) return false;
  front_of(line).ssh_new = true;
  return true;
}

void front_ssh_shell(uint16_t line, const std::string& terminal) {
  Line& l = lines[line];
  Front& f = front_of(l.number);
  if (!f.ssh || f.step != FrontStep::ssh_login || !(f.ssh_known || f.ssh_new)) {
    end_call(line, "", "an SSH shell before a login");
    return;
  }
  l.caller.terminal_type = terminal;
  log_line(line, "ssh: %s, terminal type %s", f.ssh_new ? "a new user" : f.user.name.c_str(),
           terminal.empty() ? "none (no pty)" : terminal.c_str());
  say(line, "\r\nWelcome to the BBS, line " + std::to_string(line) + ".\r\n\r\n");
  bool chosen = f.ssh_known && (f.user.charset == static_cast<int>(Charset::cp437) ||
                                f.user.charset == static_cast<int>(Charset::utf8));
  if (cp437_terminal_type(terminal) || settings.charset == CallerCharset::cp437) {
    // CP437: the bytes pass as they are.
  } else if (settings.charset == CallerCharset::utf8) {
    caller_set_charset(line, Charset::utf8);
  } else if (!chosen) {
    ask_charset(line, FrontStep::charset);
    front_input(line);
    return;
  }
  if (f.ssh_new)
    ask_new_name(line);
  else
    log_in(line);
  front_input(line);
}

void front_terminal_type(uint16_t line) {
  Line& l = lines[line];
  if (l.host || !l.up || front_of(l.number).step != FrontStep::terminal_type) return;
  const std::string& type = l.caller.terminal_type;
  if (!type.empty()) log_line(line, "terminal type %s", type.c_str());
  if (cp437_terminal_type(type) || settings.charset == CallerCharset::cp437) {
    ask_name(line);
  } else if (settings.charset == CallerCharset::utf8) {
    caller_set_charset(line, Charset::utf8);
    ask_name(line);
  } else {
    ask_charset(line, FrontStep::charset);
  }
  front_input(line);
}

bool front_reading(uint16_t line) {
  const Line& l = lines[line];
  return !l.host && l.up && !l.ending && prompting(front_of(l.number).step);
}

void front_input(uint16_t line) {
  uint8_t b = 0;
  while (front_reading(line) && front_next_key(line, b)) {
    front_of(line).prompt_deadline = now_ms() + settings.login_seconds * 1000LL;
    key(line, b);
  }
  front_keys_done(line);
}

void front_resume(uint16_t line) {
  Line& l = lines[line];
  if (l.host || !l.up || front_of(l.number).step != FrontStep::task) return;
  if (front_of(l.number).rlogin) {
    // Back to the BBS the caller came from.
    log_line(line, "%s is done with the door games", front_of(l.number).user.name.c_str());
    end_call(line, goodbye(front_of(l.number).user), "the door games are over");
    return;
  }
  log_line(line, "the line is back at the BBS menu");
  show_menu(line);
  front_input(line);
}

void front_hash_done(const HashResult& r) {
  if (!valid_line(r.line)) return;
  Line& l = lines[r.line];
  Front& f = front_of(l.number);
  if (!l.up || f.session != r.session || f.step != FrontStep::checking) return;
  if (!r.answered) log_line(r.line, "the password helper gave no answer");
  if (r.verify && f.ssh) {
    if (!r.answered) {
      end_call(r.line, "", "password check failed");
    } else if (r.ok) {
      f.ssh_known = true;
      f.step = FrontStep::ssh_login;
      log_line(r.line, "%s logs in by SSH with a password", f.user.name.c_str());
      ssh_answer(r.line, true);
    } else {
      ssh_wrong_password(r.line);
    }
    return;
  }
  if (r.verify) {
    if (!r.answered)
      end_call(r.line, "\r\nSorry, the password could not be checked.\r\n", "password check failed");
    else if (r.ok)
      log_in(r.line);
    else
      wrong_password(r.line);
    return;
  }
  if (!r.ok) {
    end_call(r.line, "\r\nSorry, the registration failed.\r\n", "registration failed");
    return;
  }
  f.user.hash = r.hash;
  if (!user_insert(f.user)) {
    say(r.line, "\r\nSorry, that name has just been taken.\r\n");
    ask_name_again(r.line);
    return;
  }
  log_line(r.line, "new user %s registered (user %lld)", f.user.name.c_str(), static_cast<long long>(f.user.id));
  log_in(r.line);
}

void front_end(uint16_t line) {
  Front& f = front_of(line);
  if (f.logged_in) user_save(f.user);
  wipe(f.password);
  wipe(f.input);
  front_keys_forget(line);
  f.step = FrontStep::idle;
  f.logged_in = false;
}

void front_timers(int64_t now, int64_t& next) {
  for (Line& l : lines) {
    if (l.host || !l.up || l.ending) continue;
    Front& f = front_of(l.number);
    uint16_t line = l.number;
    if (!f.logged_in && f.step != FrontStep::idle && f.step != FrontStep::ended) {
      if (now >= f.login_deadline) {
        // Counted as a wrong password is, as is a prompt left unanswered.
        int failures = penalties.failure(l.caller.source, now);
        log_line(line, "the login was not done in %d seconds (%d failure%s counted for %s)", settings.login_deadline,
                 failures, failures == 1 ? "" : "s", l.caller.source.c_str());
        end_call(line, "\r\nThe login took too long; goodbye.\r\n", "login deadline");
        continue;
      }
      next = std::min(next, f.login_deadline);
    }
    if (f.step == FrontStep::password_wait) {
      if (now >= f.password_at && f.ssh) {
        check_ssh_password(line);
      } else if (now >= f.password_at) {
        ask_password(line);
        front_input(line);
      }
      if (f.step == FrontStep::password_wait) next = std::min(next, f.password_at);
    }
    if (prompting(f.step)) {
      if (now >= f.prompt_deadline) {
        // A login left unanswered costs its address as a wrong password
        // does: a line held in silence is no free try.
        if (!f.logged_in) {
          int failures = penalties.failure(l.caller.source, now);
          log_line(line, "no answer from the caller (%d failure%s counted for %s)", failures, failures == 1 ? "" : "s",
                   l.caller.source.c_str());
        } else {
          log_line(line, "no answer from the caller");
        }
        end_call(line, "\r\nNo answer; goodbye.\r\n", "no answer");
        continue;
      }
      next = std::min(next, f.prompt_deadline);
    }
    if (f.logged_in && f.minutes > 0) {
      if (now >= f.next_minute) {
        f.next_minute += MINUTE_MS;
        f.user.minutes_used += 1;
        int left = f.minutes - f.user.minutes_used;
        l.minutes_left = static_cast<uint16_t>(std::max(left, 0));
        line_record_changed(line);
        user_save(f.user);
        if (left <= 0) {
          log_line(line, "%s's time is up", f.user.name.c_str());
          end_call(line, "\r\nYour time for today is used up. Goodbye.\r\n", "time used up");
          continue;
        }
      }
      next = std::min(next, f.next_minute);
    }
  }
}

std::string front_state_text(uint16_t line) {
  const Front& f = front_of(line);
  std::string who = f.logged_in ? f.user.name : "(logging in)";
  switch (f.step) {
    case FrontStep::idle: return "idle";
    case FrontStep::menu: return who + " at the menu";
    case FrontStep::task: return who + " in a task";
    case FrontStep::ended: return "hanging up";
    case FrontStep::checking: return "checking a password";
    case FrontStep::password_wait: return "waiting to ask the password";
    case FrontStep::terminal_type: return "asking the terminal type";
    case FrontStep::ssh_login: return "logging in by SSH";
    default: return f.logged_in ? who : "logging in";
  }
}

}  // namespace kernel
