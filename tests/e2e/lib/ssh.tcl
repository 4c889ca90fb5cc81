# Callers by SSH with the real OpenSSH client: no configuration of the
# user's own is read (-F /dev/null), no agent is asked, and the BBS's host
# key is kept in a known-hosts file in `dir`. Source after system.tcl or
# front_callers.tcl.

# A caller by SSH on `port` as `login`; `how` is "password" (the password
# method, then keyboard-interactive), "keyboard" (keyboard-interactive
# alone) or the file of a private key (that key alone).
# Returns the spawn id. The terminal type is TERM (xterm when none is set).
proc ssh_call {port login dir how {checking no} {term xterm}} {
  global env
  set saved [array get env]
  set env(TERM) $term
  set auth [list -o PreferredAuthentications=password,keyboard-interactive -o PubkeyAuthentication=no]
  if {$how eq "keyboard"} {
    set auth [list -o PreferredAuthentications=keyboard-interactive -o PubkeyAuthentication=no]
  } elseif {$how ne "password"} {
    set auth [list -o PreferredAuthentications=publickey -o IdentitiesOnly=yes -i $how]
  }
  spawn -noecho ssh -F /dev/null -tt -p $port -l $login -o StrictHostKeyChecking=$checking \
    -o UserKnownHostsFile=$dir/known_hosts -o IdentityAgent=none -o LogLevel=ERROR -o ConnectTimeout=10 \
    {*}$auth 127.0.0.1
  foreach name {TERM} {
    if {[dict exists $saved $name]} { set env($name) [dict get $saved $name] } else { unset -nocomplain env($name) }
  }
  return $spawn_id
}

# A new key pair in `dir`; returns the private key's file.
proc ssh_new_key {dir name {type ed25519}} {
  exec ssh-keygen -q -t $type -N "" -C "$name@test" -f $dir/$name
  return $dir/$name
}
