# Shared pieces of the whole-system tests: start the system as `make start`
# lays it out (in the foreground: the kernel's log and sysop console on the
# spawned terminal), on free loopback ports in a temporary home, and drive
# callers with the real telnet client.

set timeout 20
set bin [lindex $argv 0]
if {$bin eq ""} { set bin $env(CORVANE_BIN) }
set source [file normalize [file join [file dirname [info script]] .. .. ..]]
if {[info exists env(CORVANE_SOURCE)]} { set source $env(CORVANE_SOURCE) }

proc fail {why} {
  puts stderr "\nFAIL: $why"
  stop_system
  exit 1
}

# A free loopback port: bind port 0 and read back what the system gave.
# The probe is closed again before the port is used, so the system may
# hand the same number to the next probe: a port this script has already
# been given is never given twice.
set ports_given {}
proc free_port {} {
  global ports_given
  for {set try 0} {$try < 50} {incr try} {
    set s [socket -server {apply {{c a p} {close $c}}} -myaddr 127.0.0.1 0]
    set port [lindex [fconfigure $s -sockname] 2]
    close $s
    if {[lsearch -exact $ports_given $port] < 0} break
  }
  lappend ports_given $port
  return $port
}

set system_id ""
set home ""
# Waits until both links have announced themselves and both cables are
# up: until a host answers its cable, what a link sends it is lost (a slow
# host, under the sanitizers say, would otherwise miss the first caller's
# connection byte). `ended` is the failure when the system ends first.
proc wait_links_up {ended} {
  global system_id
  set links 0
  set cables 0
  expect {
    -i $system_id -re {Pellomire v1\.7 active on line [0-9]+\.} {
      incr links
      if {$links < 2 || $cables < 2} { exp_continue }
    }
    -i $system_id -re {line [0-9]+: cable to [0-9.:]+ up} {
      incr cables
      if {$links < 2 || $cables < 2} { exp_continue }
    }
    -i $system_id timeout { fail "the links did not come up" }
    -i $system_id eof { fail $ended }
  }
}

proc start_system {} {
  global bin source system_id home telnet_port host_port1 host_port2 rlogin_port ssh_port spawn_id env
  set home [exec mktemp -d /tmp/corvane-e2e.XXXXXX]
  # A host running as root runs its doors as another account, which must
  # pass through the home to reach the doors and the nodes' directories.
  file attributes $home -permissions 0711
  set telnet_port [free_port]
  set host_port1 [free_port]
  set host_port2 [free_port]
  set rlogin_port [free_port]
  set ssh_port [free_port]
  set env(CORVANE_SSH) 127.0.0.1:$ssh_port
  set env(CORVANE_HOME) $home
  set env(CORVANE_RLOGIN) 127.0.0.1:$rlogin_port
  set env(CORVANE_TELNET) 127.0.0.1:$telnet_port
  set env(CORVANE_WEB) 127.0.0.1:[free_port]
  set env(CORVANE_HOST_PORT1) $host_port1
  set env(CORVANE_HOST_PORT2) $host_port2
  set env(CORVANE_MINUTES) 45
  spawn -noecho sh $source/scripts/start.sh --foreground $bin
  set system_id $spawn_id
  wait_links_up "the system ended at start"
}

proc stop_system {} {
  global system_id home
  if {$system_id ne ""} {
    catch { exec kill -INT [exp_pid -i $system_id] }
    catch { expect -i $system_id -timeout 10 "stopped" }
    catch { close -i $system_id }
    catch { wait -i $system_id }
    set system_id ""
  }
  if {$home ne ""} { catch { exec rm -rf $home }; set home "" }
}

# A caller on telnet; returns its spawn id. The client tells the BBS the
# terminal type TERM (the environment's when none is given) and runs in
# the locale LANG when one is given.
proc call {{term ""} {lang ""}} {
  global telnet_port env
  set saved [array get env]
  if {$term ne ""} { set env(TERM) $term }
  if {$lang ne ""} { set env(LANG) $lang; set env(LC_ALL) $lang }
  spawn -noecho telnet 127.0.0.1 $telnet_port
  foreach name {TERM LANG LC_ALL} {
    if {[dict exists $saved $name]} { set env($name) [dict get $saved $name] } else { unset -nocomplain env($name) }
  }
  return $spawn_id
}

# Wait for a pattern on a spawned program; returns what matched.
proc see {id pattern what} {
  expect {
    -i $id -re $pattern { return $expect_out(0,string) }
    -i $id timeout { fail "timed out waiting for $what" }
    -i $id eof { fail "the call ended while waiting for $what" }
  }
}

# The character set question comes before the name when the client's
# terminal type does not tell: `charset` answers it (1 UTF-8, 2 CP437).
proc register {id name password {ansi n} {charset 2}} {
  expect {
    -i $id -re {Type 1 or 2: } { send -i $id $charset; exp_continue }
    -i $id -re {Name: } {}
    -i $id timeout { fail "timed out waiting for the name prompt" }
    -i $id eof { fail "the call ended while waiting for the name prompt" }
  }
  send -i $id "$name\r"
  see $id {Register as .* \(Y/N\)\? } "the offer to register"
  send -i $id "y"
  see $id {Choose a password: } "the password prompt"
  send -i $id "$password\r"
  see $id {The password again: } "the second password prompt"
  send -i $id "$password\r"
  see $id {Real name: } "real name"
  send -i $id "$name\r"
  see $id {City: } "city"
  send -i $id "Springfield\r"
  see $id {State: } "state"
  send -i $id "IL\r"
  see $id {Birth date \(MM/DD/YYYY\): } "birth date"
  send -i $id "07/04/1990\r"
  see $id {Phone number: } "phone"
  send -i $id "555-0100\r"
  see $id {ANSI graphics \(Y/N\)\? } "ANSI question"
  send -i $id $ansi
  see $id {Command\? } "the BBS menu"
}

# From the BBS menu to the host's prompt: news, menu screen, prompt.
proc open_doors {id} {
  send -i $id "D"
  see $id {Please wait while the pellomire activates the network\.} "the link's greeting"
  see $id {Welcome to the Corvane door host\.} "NEWS.TXT"
  see $id {Press the any key to continue\.\.\.\.} "the key prompt after the news"
  send -i $id " "
  see $id {C O R V A N E} "the menu screen"
  see $id {Press the any key to continue\.\.\.\.} "the key prompt after the menu"
  send -i $id " "
}

# To the host's command prompt from the BBS menu.
proc to_host_prompt {id} {
  open_doors $id
  see $id {\[Command Q=Quit\] } "the host's command prompt"
}

proc hang_up {id} {
  catch { exec kill [exp_pid -i $id] }
  catch { close -i $id }
  catch { wait -i $id }
}

# A line in the kernel log.
proc log_shows {pattern what} {
  global system_id
  see $system_id $pattern $what
}
