# Callers that another BBS sends by rlogin, with Debian's rlogin client.
# Source after system.tcl (and pieces.tcl where used).
#
# The client sends the name of the local user it runs as as its
# client-user, which is where a peer's secret travels: a caller "as" some
# user (nobody, daemon) is the client run under that user's id, which
# needs root.

set rlogin_client rlogin
if {[file executable /usr/bin/rsh-redone-rlogin]} { set rlogin_client /usr/bin/rsh-redone-rlogin }

proc own_user {} { return [exec id -un] }

# A caller by rlogin to 127.0.0.1:PORT as NAME; `as` runs the client as
# that local user, `term` is the terminal it names. Returns its spawn id.
# On a system laid out as `make start` does, whose local peer has the
# secret in the home's rlogin.secret, the client is doorlink, which sends
# that secret, the name from a drop file made here.
proc rlogin_call {port name {as ""} {term ansi}} {
  global rlogin_client env home bin
  if {$as eq "" && $home ne "" && [file exists $home/rlogin.secret]} {
    set dir [exec mktemp -d $home/caller.XXXXXX]
    set f [open $dir/DOOR32.SYS w]
    fconfigure $f -translation crlf
    puts $f "2\n0\n38400\nCorvane 1.7\n1\n$name\n$name\n10\n45\n1\n1"
    close $f
    spawn -noecho $bin/doorlink rlogin 127.0.0.1:$port --secret-file $home/rlogin.secret --terminal $term \
      $dir/DOOR32.SYS
    return $spawn_id
  }
  set saved [array get env TERM]
  set env(TERM) $term
  set command [list $rlogin_client -p $port -l $name 127.0.0.1]
  if {$as ne ""} {
    if {[exec id -u] != 0} { fail "calling as $as takes root (setpriv)" }
    set command [concat [list setpriv --reuid=$as --regid=nogroup --clear-groups] $command]
  }
  spawn -noecho {*}$command
  if {[dict exists $saved TERM]} { set env(TERM) [dict get $saved TERM] } else { unset -nocomplain env(TERM) }
  return $spawn_id
}

# From the rlogin connect to the host's command prompt: no BBS menu on the
# way, the caller is put into the doors at once. With `colour` the news
# must come in ANSI colour (the caller's graphics are on); `minutes` is
# what the welcome must say (a pattern).
proc rlogin_to_host_prompt {id name {colour 0} {minutes {[0-9]+}}} {
  see $id "Welcome, $name\\. You have $minutes minutes left today\\." "the kernel's welcome"
  see $id {Please wait while the pellomire activates the network\.} "the link's greeting"
  if {$colour} {
    see $id "\x1b\\\[\[0-9;\]*mWelcome to the Corvane door host\\." "NEWS.TXT in colour"
  } else {
    see $id {Welcome to the Corvane door host\.} "NEWS.TXT"
  }
  see $id {Press the any key to continue\.\.\.\.} "the key prompt after the news"
  send -i $id " "
  see $id {C O R V A N E} "the menu screen"
  see $id {Press the any key to continue\.\.\.\.} "the key prompt after the menu"
  send -i $id " "
  see $id {Command Q=Quit} "the host's command prompt"
}

# Q at the host: back to the other BBS, with the connection closed.
proc rlogin_quit {id name} {
  send -i $id "Q\r"
  see $id {Returning you to the bbs\.\.\.\.\.\.\.} "the host's goodbye"
  see $id "Goodbye, $name\\. Thanks for calling!" "the kernel's goodbye"
  ended $id "the connection closed after the doors"
}

# The client ends: the kernel closed the connection.
proc ended {id what} {
  expect {
    -i $id eof {}
    -i $id timeout { fail "timed out waiting for $what" }
  }
  catch { wait -i $id }
}
