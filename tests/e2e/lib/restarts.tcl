# For the tests that kill parts of a running system: one door host killed
# and started again, the two example doors played, and the game locks as
# corvane-status sees them. Source after system.tcl and pieces.tcl. A host
# started again appends to its node<n>.screen and node<n>.log.

# The process of node n's host.
proc node_pid {n} {
  global node_pids
  return [lindex $node_pids [expr {$n - 1}]]
}

# Waits until a killed process has gone (a zombie counts as gone).
proc wait_gone {pid what} {
  for {set i 0} {$i < 200} {incr i} {
    if {[catch { exec cat /proc/$pid/stat } stat]} return
    if {[lindex $stat 2] eq "Z"} return
    after 25
  }
  fail "$what (process $pid) outlived SIGKILL"
}

proc kill_node {n} {
  set pid [node_pid $n]
  exec kill -9 $pid
  wait_gone $pid "node $n's host"
}

# Node n's host as start_nodes starts it; the kernel's host line dials it
# again, which the kernel log shows.
proc start_node {n} {
  global bin home host_port1 host_port2 node_pids
  set port [expr {$n == 1 ? $host_port1 : $host_port2}]
  set script "cd '$home/data' && PATH='$home/data/doors':'$bin':\$PATH CORVANE_COM1=tcp:127.0.0.1:$port\
    exec '$bin/corvane' /C1 /B38400 /N$n /D </dev/null >>'$home/node$n.screen' 2>>'$home/node$n.log'"
  lset node_pids [expr {$n - 1}] [exec sh -c $script &]
}

# The host line of node n in the pieces' kernel (six lines: 4 and 5).
proc node_line {n} { return [expr {$n + 3}] }

proc wait_cable_up {n} {
  log_shows "line [node_line $n]: cable to \[0-9.:\]+ up" "node $n's cable up again"
}

# Asks `nodes` until node n's line matches `pattern`.
proc wait_nodes_say {n pattern what} {
  global system_id
  set line [node_line $n]
  for {set i 0} {$i < 50} {incr i} {
    send -i $system_id "nodes\r"
    expect {
      -i $system_id -re "line $line: (\[^\r\n\]*)\[\r\n\]" {
        if {[regexp -- $pattern $expect_out(1,string)]} return
      }
      -i $system_id timeout { fail "no answer to nodes while waiting for $what" }
      -i $system_id eof { fail "the kernel ended while waiting for $what" }
    }
    after 200
  }
  fail "nodes never said $what: $expect_out(1,string)"
}

# Until both nodes' links are offered to callers again (a link sees its
# cable come back within a second).
proc wait_links_offered {what} {
  foreach n {1 2} { wait_nodes_say $n {link task [0-9]+ \(pellomir\) available} "$what: node $n offered" }
}

# What a host's standard error says, all of it so far.
proc node_log {n} {
  global home
  return [exec cat $home/node$n.log]
}

# corvane-status on the data directory; what it printed.
proc locks_status {args} {
  global bin home
  return [exec $bin/corvane-status $home/data {*}$args]
}

# At the host's prompt: Dice Duel (locked) up to its first question.
proc enter_dice {id name} {
  send -i $id "d\r"
  see $id {Attempting game lock .*Done\.} "the lock taken"
  see $id "Welcome, $name\\. Five rounds" "the dice door's greeting"
  see $id {Round 1 - Enter rolls, Q quits: } "the dice door's question"
}

# Inside Dice Duel: quit it and come back to the host's prompt.
proc leave_dice {id} {
  send -i $id "q\r"
  see $id {Press Enter to return to the menu\. } "the dice door's end"
  send -i $id "\r"
  see $id {Press the any key to continue\.\.\.\.} "the menu after the dice door"
  send -i $id " "
  see $id {\[Command Q=Quit\] } "the prompt after the dice door"
}

# From the BBS menu to the host's prompt of node n.
proc to_node_prompt {id n} {
  open_doors $id
  see $id "\\\[Node $n\\\]\\\[Command Q=Quit\\\] " "node $n's prompt"
}
