# The whole system started piece by piece, as scripts/start.sh lays it out,
# for the fault tests: the door hosts can run under a wrapper (another user,
# a file-size limit), the kernel can be stopped and started again while the
# hosts run on, and the test can look at what runs and what lies in the data
# directory. Source after system.tcl; call, register, open_doors,
# to_host_prompt, hang_up, see and log_shows work as there (system_id is the
# kernel, home the temporary home). With CORVANE_E2E_TRACE=PREFIX set, each
# host writes its wire trace to PREFIX.node<n> (for looking into a failure).

set bin [file normalize $bin]
set node_pids {}

# The home as start.sh lays it: the example data directory, NODE1 and
# NODE2, free ports for the telnet listener and the two cables.
proc lay_home {} {
  global source home telnet_port host_port1 host_port2
  set home [exec mktemp -d /tmp/corvane-e2e.XXXXXX]
  # A host running as root runs its doors as another account, which must
  # pass through the home to reach the doors and the nodes' directories.
  file attributes $home -permissions 0711
  exec cp -R $source/examples/data $home/data
  file mkdir $home/data/NODE1 $home/data/NODE2
  set telnet_port [free_port]
  set host_port1 [free_port]
  set host_port2 [free_port]
}

# A door script in the data directory's doors/ and a game for it at the end
# of GAMES.DAT (98-byte records: title, command, ansi_only, times_played,
# min_age, drop_type, menu_set, lock, filename).
proc add_door {title command filename script {lock 0}} {
  global home
  set f [open $home/data/doors/$filename w]
  puts -nonewline $f $script
  close $f
  file attributes $home/data/doors/$filename -permissions 0755
  set record [binary format a41a4ssssssa41 $title $command 0 0 0 2 1 $lock $filename]
  set f [open $home/data/GAMES.DAT a]
  fconfigure $f -translation binary
  puts -nonewline $f $record
  close $f
}

# The door hosts, nodes 1 and 2, as start.sh starts them; `wrapper` is a
# command put in front of corvane (empty: none). With `through_pipes` the
# screen goes to /dev/null and standard error through a pipe into
# node<n>.log, so that no file of the host's own output is written by it
# (a file-size limit then bites only where the host writes its files).
proc start_nodes {{wrapper {}} {through_pipes 0}} {
  global bin home host_port1 host_port2 node_pids env
  set node_pids {}
  foreach n {1 2} port [list $host_port1 $host_port2] {
    set trace ""
    if {[info exists env(CORVANE_E2E_TRACE)]} { set trace "CORVANE_TRACE='$env(CORVANE_E2E_TRACE).node$n'" }
    set screen "'$home/node$n.screen'"
    set log "'$home/node$n.log'"
    if {$through_pipes} {
      exec mkfifo $home/node$n.pipe
      lappend node_pids [exec sh -c "exec cat <'$home/node$n.pipe' >$log" &]
      set screen /dev/null
      set log "'$home/node$n.pipe'"
    }
    set script "cd '$home/data' && $trace PATH='$home/data/doors':'$bin':\$PATH CORVANE_COM1=tcp:127.0.0.1:$port\
      exec $wrapper '$bin/corvane' /C1 /B38400 /N$n /D </dev/null >$screen 2>$log"
    lappend node_pids [exec sh -c $script &]
  }
}

# The kernel with its two host lines and a link loaded on each, as
# start.sh starts it (more caller lines when asked); waits for both links.
proc start_kernel {{lines 6}} {
  global bin home telnet_port host_port1 host_port2 system_id
  set l1 [expr {$lines - 2}]
  set l2 [expr {$lines - 1}]
  set here [pwd]
  cd $home/data
  spawn -noecho $bin/bbskernel --lines $lines --telnet 127.0.0.1:$telnet_port \
    --host-line "$l1=tcp:127.0.0.1:$host_port1" --host-line "$l2=tcp:127.0.0.1:$host_port2" \
    --programs $bin --users $home/users.db --minutes 45 \
    --autoexec "TARNWICK.EXE /L /C$l1 /D" --autoexec "TARNWICK.EXE /L /C$l2 /D"
  cd $here
  set system_id $spawn_id
  wait_links_up "the kernel ended at start"
}

proc start_pieces {{wrapper {}}} {
  lay_home
  start_nodes $wrapper
  start_kernel
}

# The kernel's process id.
proc kernel_pid {} {
  global system_id
  return [exp_pid -i $system_id]
}

# Stops the kernel the way the sysop's Ctrl-C does and waits for its end;
# returns what it logged meanwhile.
proc stop_kernel {} {
  global system_id
  set pid [kernel_pid]
  exec kill -INT $pid
  set said ""
  expect {
    -i $system_id -re {[^\n]*\n} { append said $expect_out(0,string); exp_continue }
    -i $system_id timeout { fail "the kernel did not stop" }
    -i $system_id eof {}
  }
  catch { close -i $system_id }
  catch { wait -i $system_id }
  set system_id ""
  return $said
}

proc process_alive {pid} {
  return [file exists /proc/$pid/stat]
}

# Every process working in the home (the kernel, its tasks, the hosts and
# what they run): a list of {pid name}.
proc system_processes {} {
  global home
  set found {}
  foreach dir [glob -nocomplain -directory /proc {[0-9]*}] {
    if {[catch { file readlink $dir/cwd } cwd]} continue
    if {$cwd ne $home && ![string match $home/* $cwd]} continue
    if {[catch { exec cat $dir/comm } name]} continue
    lappend found [list [file tail $dir] $name]
  }
  return [lsort -index 0 -integer $found]
}

# The process of a kernel task by its program's name and its line (the
# kernel gives each task BBS_LINE in its environment); 0 when none runs.
proc task_pid {name line} {
  foreach p [system_processes] {
    if {[lindex $p 1] ne $name} continue
    set pid [lindex $p 0]
    if {[catch { open /proc/$pid/environ rb } f]} continue
    set env [split [read $f] "\0"]
    close $f
    if {[lsearch -exact $env "BBS_LINE=$line"] >= 0} { return $pid }
  }
  return 0
}

proc process_names {} {
  set names {}
  foreach p [system_processes] { lappend names [lindex $p 1] }
  return [lsort $names]
}

# Waits until exactly the named programs run in the home (a sorted list);
# fails naming what runs besides.
proc expect_processes {names what {seconds 10}} {
  set want [lsort $names]
  for {set i 0} {$i < $seconds * 10} {incr i} {
    if {[process_names] eq $want} return
    after 100
  }
  set running {}
  foreach p [system_processes] {
    set pid [lindex $p 0]
    if {[catch { exec cat /proc/$pid/cmdline } cmdline]} { set cmdline "" }
    lappend running "$pid [string map [list \0 { }] $cmdline]"
  }
  fail "$what: running [join $running {; }]; wanted $want"
}

# The kernel, two hosts and the two resident links: the system at rest.
set at_rest {bbskernel corvane corvane pellomir pellomir}

proc descriptor_count {pid} {
  return [llength [glob -nocomplain -directory /proc/$pid/fd *]]
}

# What a process holds open, one descriptor a line (for a failure's report).
proc descriptors_held {pid} {
  set held {}
  foreach fd [lsort -dictionary [glob -nocomplain -directory /proc/$pid/fd -tails *]] {
    set target "?"
    catch { set target [file readlink /proc/$pid/fd/$fd] }
    lappend held "$fd -> $target"
  }
  return [join $held "\n"]
}

# Lock files and temporary files in the data directory.
proc data_debris {} {
  global home
  return [lsort [concat [glob -nocomplain -directory $home/data -tails {GAME*.LOK}] \
                        [glob -nocomplain -directory $home/data -tails {*.tmp*}]]]
}

proc wait_no_debris {what} {
  for {set i 0} {$i < 100} {incr i} {
    if {[data_debris] eq ""} return
    after 100
  }
  fail "$what: left in the data directory: [data_debris]"
}

# GAMES.DAT as records: a list of {title times_played}; fails when its
# length is not a whole number of records.
proc games_played {} {
  global home
  set f [open $home/data/GAMES.DAT rb]
  set data [read $f]
  close $f
  if {[string length $data] % 98 != 0} { fail "GAMES.DAT is [string length $data] bytes long" }
  set games {}
  for {set at 0} {$at < [string length $data]} {incr at 98} {
    binary scan [string range $data $at [expr {$at + 97}]] A41a4sss title command ansi played age
    set title [lindex [split $title "\0"] 0]
    lappend games [list $title $played]
  }
  return $games
}

proc times_played {title} {
  foreach g [games_played] {
    if {[lindex $g 0] eq $title} { return [lindex $g 1] }
  }
  fail "no game $title in GAMES.DAT"
}

# A caller who has registered before logs in.
proc log_in {id name password} {
  see $id {Name: } "the name prompt"
  send -i $id "$name\r"
  see $id {Password: } "the password prompt"
  send -i $id "$password\r"
  see $id {Command\? } "the BBS menu after logging in"
}

# At the host's prompt: play Number Guess to its end and come back.
proc play_guess {id name} {
  send -i $id "g\r"
  see $id "Hello, $name! I am thinking of a number" "the door's greeting"
  see $id {Guess 1: } "the door's first question"
  send -i $id "q\r"
  see $id {Press Enter to return to the menu\. } "the door's last words"
  send -i $id "\r"
  see $id {Press the any key to continue\.\.\.\.} "the menu after the game"
  send -i $id " "
  see $id {\[Command Q=Quit\] } "the prompt after the game"
}

# A new caller still gets the whole road: register, doors, a game, back to
# the BBS and goodbye.
proc next_caller_plays {name password} {
  set c [call]
  register $c $name $password
  to_host_prompt $c
  play_guess $c $name
  send -i $c "Q\r"
  see $c {Command\? } "the BBS menu after the doors"
  send -i $c "G"
  see $c "Goodbye, $name\\. Thanks for calling!" "the goodbye"
  hang_up $c
}

# The hosts stop with the kernel; system.tcl's stop_system (used by fail)
# stops the kernel and removes the home.
rename stop_system stop_kernel_and_home
proc stop_system {} {
  global node_pids
  foreach p $node_pids { catch { exec kill $p } }
  foreach p $node_pids {
    for {set i 0} {$i < 30 && [process_alive $p]} {incr i} { after 100 }
    catch { exec kill -9 $p }
  }
  set node_pids {}
  stop_kernel_and_home
}
