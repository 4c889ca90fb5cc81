// The sysop's `who` and `nodes`: one text line for each caller line and
// each host line.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "kernel/console/sysop.h"

namespace {

using kernel::CallerView;
using kernel::HostLineView;

// Seconds since 1970 of a local time of day on 1 May 2024.
int64_t at(int day, int h, int m, int s) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 mean May 2024, and `day` picks the
  // day in that month.
  t.tm_year = 124;
  t.tm_mon = 4;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // A negative tm_isdst leaves mktime to work out whether summer time holds on that date. With 0,
  // a zone on summer time would be an hour off from the wall clock times in the expected texts.
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

// The view the cases start from and then change. Its character set, minutes, connection time and
// peer are the ones spelled out in `tail` below, so a change here must be made there too. Fields
// not set here keep CallerView's defaults.
CallerView caller(CallerView::Where where, const std::string& name) {
  CallerView v;
  v.where = where;
  v.name = name;
  v.charset = "CP437";
  v.minutes_left = 44;
  v.connected_at = at(1, 13, 5, 9);
  v.peer = "127.0.0.1:50312";
  return v;
}

TEST(SysopWho, EachCallerLineSaysWhereItsCallerIs) {
  using W = CallerView::Where;
  // The same local day as the connection time in caller(), so the texts give the time alone,
  // 13:05:09, with no date.
  const int64_t now = at(1, 14, 0, 0);
  const std::string tail = "; CP437; 44 minutes left; connected since 13:05:09 from 127.0.0.1:50312";

  // With `link` set beside `task`, the text names the link's task and its host line, and task 7 is
  // left out.
  CallerView bridged = caller(W::doors, "Ann Caller");
  bridged.task = "task 7 (tarnwick)";
  bridged.link = "task 2 (pellomir)";
  bridged.host_line = 4;
  bridged.host_port = "tcp:127.0.0.1:7001";
  // Only `task` is set, which is what makes the text say "no link yet".
  CallerView waiting = caller(W::doors, "Ann Caller");
  waiting.task = "task 7 (tarnwick)";
  CallerView unlimited = caller(W::menu, "Bo");
  unlimited.time_limit = false;
  unlimited.charset = "UTF-8";
  CallerView yesterday = caller(W::menu, "Bo");
  // Seen at 00:00:05 on 2 May, seven seconds later. The date appears because the calendar day has
  // changed, not because a day's worth of time has gone by.
  yesterday.connected_at = at(1, 23, 59, 58);
  // The length 10 counts the bytes: three letters, ESC, "[2J", CR, LF and a backslash. The
  // backslash is itself written as \x5C, so a name that spells out "\x1B" can't pass for one
  // holding the real byte.
  CallerView sneaky = caller(W::menu, std::string("Eve\x1b[2J\r\n\\", 10));

  struct Case {
    const char* what;
    CallerView view;
    int64_t now;
    std::string text;
  };
  // The hung-up and front views are filled in like the others, yet the hung-up text drops the
  // details altogether and the front's leaves out the name and the minutes left.
  const Case cases[] = {
      {"free", CallerView{}, now, "free"},
      {"hung up", caller(W::hung_up, "Ann"), now, "the caller has hung up; the line's task is still ending"},
      {"logging in (the name is not the caller's yet)", caller(W::front, "Mallory"), now,
       "logging in at the BBS front; CP437; connected since 13:05:09 from 127.0.0.1:50312"},
      {"at the menu", caller(W::menu, "Ann Caller"), now, "Ann Caller at the BBS menu" + tail},
      {"bridged", bridged, now,
       "Ann Caller in the doors: bridged by task 2 (pellomir) on host line 4 (tcp:127.0.0.1:7001)" + tail},
      {"waiting for a link", waiting, now, "Ann Caller in the doors: task 7 (tarnwick), no link yet" + tail},
      {"ending", caller(W::ending, "Ann Caller"), now, "Ann Caller, the call is ending" + tail},
      {"no time limit", unlimited, now,
       "Bo at the BBS menu; UTF-8; no time limit; connected since 13:05:09 from 127.0.0.1:50312"},
      {"connected on another day", yesterday, at(2, 0, 0, 5),
       "Bo at the BBS menu; CP437; 44 minutes left; connected since 2024-05-01 23:59:58 from 127.0.0.1:50312"},
      {"control bytes in a name", sneaky, now, "Eve\\x1B[2J\\x0D\\x0A\\x5C at the BBS menu" + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(kernel::who_text(c.view, c.now), c.text) << c.what;
}

TEST(SysopNodes, EachHostLineSaysItsCableItsLinkAndItsCaller) {
  using L = HostLineView::Link;
  auto line = [](bool up, bool dialling, bool dtr, L link, int caller_line, const std::string& name) {
    HostLineView v;
    v.port = "tcp:127.0.0.1:7001";
    v.up = up;
    v.dialling = dialling;
    v.dtr = dtr;
    v.link = link;
    if (link != L::none) v.task = "task 2 (pellomir)";
    v.caller_line = caller_line;
    v.caller_name = name;
    return v;
  };
  struct Case {
    HostLineView view;
    std::string text;
  };
  // A carried line whose caller has no name yet reads "a caller", and a control byte in a name is
  // escaped as in `who`.
  const Case cases[] = {
      {line(false, true, false, L::none, -1, ""),
       "cable tcp:127.0.0.1:7001 down, dialling, DTR off; no link; no caller"},
      {line(false, false, false, L::starting, -1, ""),
       "cable tcp:127.0.0.1:7001 down, DTR off; no link announced, task 2 (pellomir) runs; no caller"},
      {line(true, false, false, L::available, -1, ""),
       "cable tcp:127.0.0.1:7001 up, DTR off; link task 2 (pellomir) available; no caller"},
      {line(true, false, true, L::in_use, 1, "Ann Caller"),
       "cable tcp:127.0.0.1:7001 up, DTR on; link task 2 (pellomir) in use; carries line 1 (Ann Caller)"},
      {line(true, false, true, L::in_use, 3, ""),
       "cable tcp:127.0.0.1:7001 up, DTR on; link task 2 (pellomir) in use; carries line 3 (a caller)"},
      {line(true, false, true, L::in_use, 0, "A\x07"),
       "cable tcp:127.0.0.1:7001 up, DTR on; link task 2 (pellomir) in use; carries line 0 (A\\x07)"},
      {line(false, true, false, L::cable_down, -1, ""),
       "cable tcp:127.0.0.1:7001 down, dialling, DTR off; link task 2 (pellomir) not offered: its cable is down; no "
       "caller"},
      {line(true, false, true, L::no_answer, -1, ""),
       "cable tcp:127.0.0.1:7001 up, DTR on; link task 2 (pellomir) not offered: the host did not answer the last "
       "connection (stopped or hung?); no caller"},
      {line(true, false, false, L::ending, -1, ""),
       "cable tcp:127.0.0.1:7001 up, DTR off; link task 2 (pellomir) waiting for the host to end the last session; no "
       "caller"},
      {line(true, false, false, L::requested, -1, ""),
       "cable tcp:127.0.0.1:7001 up, DTR off; link task 2 (pellomir) chosen by a caller, the request on its way; no "
       "caller"},
  };
  for (const Case& c : cases) EXPECT_EQ(kernel::nodes_text(c.view), c.text);
}

}  // namespace
