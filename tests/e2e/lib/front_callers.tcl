# The kernel alone, for whole-system tests of its BBS front: bbskernel on a
# free loopback port in a temporary directory (no hosts), and raw TCP
# callers that can come from any loopback address (127.0.0.2 and so on), so
# that what they send and read is exact bytes. The kernel's log is gathered
# into `klog` whenever a caller waits, so the kernel never waits on its
# terminal.

set timeout 20
log_user 0
set bin [lindex $argv 0]
if {$bin eq ""} { set bin $env(CORVANE_BIN) }
set dir [exec mktemp -d /tmp/corvane-front.XXXXXX]
set kernel ""
set klog ""
set kernel_ended 0
set callers {}

proc cleanup {} {
  global kernel dir callers
  foreach s $callers { catch { close $s } }
  set callers {}
  if {$kernel ne ""} {
    catch { exec kill [exp_pid -i $kernel] }
    catch { expect -i $kernel -timeout 10 eof }
    catch { close -i $kernel }
    catch { wait -i $kernel }
    set kernel ""
  }
  catch { file delete -force $dir }
}

proc fail {why} {
  global klog
  puts stderr "\nFAIL: $why\nkernel log:\n$klog"
  cleanup
  exit 1
}

proc done {} {
  cleanup
  puts "ok"
  exit 0
}

# Starts the kernel with these settings besides its port and files;
# returns the telnet port.
proc start_kernel {args} {
  global bin dir kernel port klog
  spawn -noecho $bin/bbskernel --telnet 127.0.0.1:0 --users $dir/users.db --programs $bin \
      --tables $dir/tables {*}$args
  set kernel $spawn_id
  expect {
    -i $kernel -re {telnet listening on 127\.0\.0\.1:([0-9]+)} {
      append klog $expect_out(buffer)
      set port $expect_out(1,string)
    }
    -i $kernel timeout { fail "no listening line in the kernel log" }
    -i $kernel eof { fail "the kernel ended at start" }
  }
  return $port
}

# Takes what the kernel has logged so far.
proc drain_log {} {
  global kernel klog kernel_ended
  if {$kernel_ended} return
  expect {
    -i $kernel -timeout 0 -re {.+} { append klog $expect_out(0,string); exp_continue }
    -i $kernel eof { set kernel_ended 1 }
    -i $kernel timeout {}
  }
}

# Waits until the kernel log holds `text`.
proc wait_log {text what {seconds 20}} {
  global klog
  set end [expr {[clock milliseconds] + $seconds * 1000}]
  while {[string first $text $klog] < 0} {
    if {[clock milliseconds] > $end} { fail "no \"$text\" in the kernel log: $what" }
    drain_log
    after 20
  }
}

# How many times the kernel log holds `text`.
proc log_count {text} {
  global klog
  drain_log
  set n 0
  set at 0
  while {[set i [string first $text $klog $at]] >= 0} {
    incr n
    set at [expr {$i + 1}]
  }
  return $n
}

# A caller from the loopback address `from`; returns its socket.
proc connect {from} {
  global port got closed callers
  if {[catch { socket -myaddr $from 127.0.0.1 $port } s]} { fail "cannot connect from $from: $s" }
  fconfigure $s -translation binary -blocking 0 -buffering none
  set got($s) ""
  set closed($s) 0
  lappend callers $s
  return $s
}

# Reads what has come on the socket.
proc pump {s} {
  global got closed
  if {$closed($s)} return
  if {[catch { read $s } data]} { set closed($s) 1; return }
  append got($s) $data
  if {[eof $s]} { set closed($s) 1 }
}

# Waits until the caller has read `text`; what came up to its end is
# taken from got($s) and returned.
proc wait_for {s text what {seconds 20}} {
  global got closed
  set end [expr {[clock milliseconds] + $seconds * 1000}]
  while {[set at [string first $text $got($s)]] < 0} {
    if {$closed($s)} { fail "the call ended before \"$text\": $what (read [list $got($s)])" }
    if {[clock milliseconds] > $end} { fail "no \"$text\": $what (read [list $got($s)])" }
    drain_log
    pump $s
    after 10
  }
  set upto [expr {$at + [string length $text]}]
  set taken [string range $got($s) 0 [expr {$upto - 1}]]
  set got($s) [string range $got($s) $upto end]
  return $taken
}

# Waits until the kernel has closed the call; returns everything read.
proc wait_closed {s what {seconds 20}} {
  global got closed
  set end [expr {[clock milliseconds] + $seconds * 1000}]
  while {!$closed($s)} {
    if {[clock milliseconds] > $end} { fail "the call was not closed: $what" }
    drain_log
    pump $s
    after 10
  }
  return $got($s)
}

proc is_closed {s} {
  global closed
  pump $s
  return $closed($s)
}

proc say {s text} {
  if {[catch { puts -nonewline $s $text; flush $s } why]} { fail "cannot send to the caller: $why" }
}

# Sends a large block in one go (blocking until the kernel has taken it).
proc say_all {s bytes} {
  fconfigure $s -blocking 1
  say $s $bytes
  fconfigure $s -blocking 0
}

# From "Name: " to the BBS menu as a new user.
proc register {s name password} {
  wait_for $s "Name: " "the name prompt"
  say $s "$name\r"
  wait_for $s "(Y/N)? " "the offer to register"
  say $s "y"
  wait_for $s "Choose a password: " "the password prompt"
  say $s "$password\r"
  wait_for $s "The password again: " "the second password prompt"
  say $s "$password\r"
  foreach {prompt answer} {"Real name: " "R\r" "City: " "C\r" "State: " "S\r"
                           "(MM/DD/YYYY): " "01/02/1990\r" "Phone number: " "1\r" "(Y/N)? " "n"} {
    wait_for $s $prompt "registration"
    say $s $answer
  }
  wait_for $s "Command? " "the BBS menu after registering"
}

proc close_caller {s} {
  global callers
  catch { close $s }
  set i [lsearch -exact $callers $s]
  if {$i >= 0} { set callers [lreplace $callers $i $i] }
}
