#!/bin/sh
# Key Echo - a door for the whole-system tests. It shows what it read of
# NODE<n>/DOOR.SYS (the node it was given, line 4, the sysop on line 35,
# the caller on line 36), says on its standard error that it started, puts
# its terminal in raw mode and answers every byte the caller's keys bring
# with its code as <hh>, until "q".
node=${1:-1}
drop="NODE$node/DOOR.SYS"
line() { sed -n "$1p" "$drop" | tr -d '\r'; }
printf 'Key Echo: argument %s, node %s, sysop %s, caller %s.\r\n' "$node" "$(line 4)" "$(line 35)" "$(line 36)"
echo "key_echo: started for $(line 36) on node $node" >&2
stty raw -echo
printf 'Key Echo ready\r\n'
while :; do
  b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n')
  [ -n "$b" ] || break   # the line hung up
  printf '<%s>' "$b"
  [ "$b" = 71 ] && break
done
stty sane
printf '\r\nKey Echo done\r\n'
