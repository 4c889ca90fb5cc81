/*
 * Settles which account the system runs as and later switches the process to it. decide_user only
 * looks accounts up and fills a RunAs; become acts on that RunAs, so it comes second. Between the
 * two the process still has the rights it was started with, and whatever needs them, such as
 * binding low ports, has to happen there.
 */
#include "tools/corvane_run/privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane_run {
namespace {

std::string where(const RunConfig& c) { return c.user_line > 0 ? c.path + ":" + std::to_string(c.user_line) : c.path; }

bool drop_capabilities(std::string& error) {
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 capability sets are 64 bits wide, passed as two 32-bit halves, hence two entries.
  // Left at zero they empty the effective, permitted and inheritable sets.
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capset, &header, data) != 0) {
    error = std::string("cannot give up the start's capabilities: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool decide_user(const RunConfig& c, RunAs& who, std::string& error, int& status) {
  status = 2;
  passwd* pw = getpwnam(c.user.c_str());
  // Without root no switch is possible, so who gets the account already in force. A user line is
  // checked only for existence; a missing default user is no error here.
  if (geteuid() != 0) {
    if (c.user_line > 0 && !pw) {
      error = where(c) + ": user " + c.user + " does not exist";
      return false;
    }
    passwd* me = getpwuid(geteuid());
    who.name = me ? me->pw_name : std::to_string(geteuid());
    who.uid = geteuid();
    who.gid = getegid();
    who.home = me ? me->pw_dir : "/";
    who.change = false;
    return true;
  }
  if (!pw) {
    error = where(c) + ": user " + c.user + (c.user_line > 0 ? "" : " (the default)") +
            " does not exist (create it, or name another with a user line)";
    return false;
  }
  if (pw->pw_uid == 0 && !c.allow_root) {
    error = where(c) + ": user " + c.user +
            " is root: corvane-run does not run the system and its doors as root (allow-root yes would)";
    return false;
  }
  who.name = pw->pw_name;
  who.uid = pw->pw_uid;
  who.gid = pw->pw_gid;
  who.home = pw->pw_dir;
  who.change = true;
  return true;
}

bool become(const RunAs& who, std::string& error) {
  if (who.change && who.uid != 0) {
    // setgroups and setgid need root, so setuid must come last. Called as root it changes the
    // real, effective and saved ids together, which is what the setuid(0) below puts to the test.
    if (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0) {
      error = "cannot become user " + who.name + ": " + std::strerror(errno);
      return false;
    }
    if (setuid(0) == 0) {
      error = "user " + who.name + " could take root back: refusing to go on";
      return false;
    }
    return true;
  }
  if (who.change) {
    // Root, allowed: without the other groups root was started with.
    if (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0) {
      error = std::string("cannot clear the groups: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  return drop_capabilities(error);
}

}  // namespace corvane_run
