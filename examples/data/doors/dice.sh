#!/bin/sh
# Dice Duel - a door for Corvane. Five rounds of two dice against the
# house. The host starts it with the node number as its argument; it reads
# the BBS name, the caller's name and minutes left from
# NODE<n>/DORINFO<n>.DEF and keeps to those minutes.
node=${1:-1}
drop="NODE$node/DORINFO$node.DEF"
if [ ! -r "$drop" ]; then
  printf '\nDice Duel: %s is missing.\n' "$drop"
  exit 1
fi
line() { sed -n "$1p" "$drop" | tr -d '\r'; }
# The host redraws its menu at once; let the caller read the end first.
finish() {
  printf '\nPress Enter to return to the menu. '
  IFS= read -r _ || true
  exit 0
}
bbs=$(line 1)
name=$(line 7)
minutes=$(line 12)
case "$minutes" in '' | *[!0-9]*) minutes=0 ;; esac
# Seconds since the machine started, which no change of the clock moves
# (a clock set forward must not end the game); the clock where there is no
# such count.
now() {
  if read -r up _ </proc/uptime 2>/dev/null; then echo "${up%%.*}"; else date +%s; fi
}
deadline=$(($(now) + minutes * 60))

die() { echo $(($(od -An -N1 -tu1 /dev/urandom | tr -d ' ') % 6 + 1)); }

printf '\n\033[1;37mDice Duel\033[0m at %s\n\n' "$bbs"
printf 'Welcome, %s. Five rounds against the house; the higher pair wins.\n' "$name"
you=0
house=0
round=1
while [ "$round" -le 5 ]; do
  if [ "$(now)" -ge "$deadline" ]; then
    printf '\nYour time is up, %s.\n' "$name"
    break
  fi
  printf '\nRound %d - Enter rolls, Q quits: ' "$round"
  IFS= read -r answer || exit 0   # the line hung up
  case "$answer" in q* | Q*) break ;; esac
  a=$(die); b=$(die); c=$(die); d=$(die)
  printf 'You roll %d and %d (%d); the house rolls %d and %d (%d).\n' \
    "$a" "$b" $((a + b)) "$c" "$d" $((c + d))
  if [ $((a + b)) -gt $((c + d)) ]; then
    you=$((you + 1)); printf 'Your round.\n'
  elif [ $((a + b)) -lt $((c + d)) ]; then
    house=$((house + 1)); printf 'The house takes it.\n'
  else
    printf 'A draw.\n'
  fi
  round=$((round + 1))
done
printf '\nFinal score: %s %d, the house %d. Thanks for playing!\n' "$name" "$you" "$house"
finish
