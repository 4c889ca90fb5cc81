#!/bin/sh
# Number Guess - a door for Corvane. The host starts it through the
# command processor with the node number as its argument, in the data
# directory, on a terminal joined to the caller's line. It reads the
# caller's name, minutes left and graphics from NODE<n>/DOOR.SYS and
# ends when the caller quits, guesses right, runs out of guesses or runs
# out of time.
node=${1:-1}
drop="NODE$node/DOOR.SYS"
if [ ! -r "$drop" ]; then
  printf '\nNumber Guess: %s is missing.\n' "$drop"
  exit 1
fi
line() { sed -n "$1p" "$drop" | tr -d '\r'; }
# The host redraws its menu at once; let the caller read the end first.
finish() {
  printf '\nPress Enter to return to the menu. '
  IFS= read -r _ || true
  exit 0
}
name=$(line 10)
minutes=$(line 19)
case "$minutes" in '' | *[!0-9]*) minutes=0 ;; esac
if [ "$(line 20)" = "GR" ]; then
  hi=$(printf '\033[1;33m'); lo=$(printf '\033[0;36m'); off=$(printf '\033[0m')
else
  hi=''; lo=''; off=''
fi

# Seconds since the machine started, which no change of the clock moves
# (a clock set forward must not end the game); the clock where there is no
# such count.
now() {
  if read -r up _ </proc/uptime 2>/dev/null; then echo "${up%%.*}"; else date +%s; fi
}
deadline=$(($(now) + minutes * 60))
secret=$(($(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 100 + 1))
tries=0
max=7

printf '\n%sNumber Guess%s\n\n' "$hi" "$off"
printf '%sHello, %s! I am thinking of a number from 1 to 100.%s\n' "$lo" "$name" "$off"
printf '%sYou have %d tries and %d minutes. Q quits.%s\n' "$lo" "$max" "$minutes" "$off"

while [ "$tries" -lt "$max" ]; do
  if [ "$(now)" -ge "$deadline" ]; then
    printf '\n%sYour time is up, %s. The number was %d.%s\n' "$lo" "$name" "$secret" "$off"
    finish
  fi
  printf '\n%sGuess %d:%s ' "$hi" $((tries + 1)) "$off"
  IFS= read -r guess || exit 0   # the line hung up
  guess=$(printf '%s' "$guess" | tr -d '\r ')
  case "$guess" in
    q | Q) break ;;
    '' | *[!0-9]*) printf '%sA number, please.%s\n' "$lo" "$off"; continue ;;
  esac
  guess=$(printf '%s' "$guess" | sed 's/^0*//')
  [ -n "$guess" ] || guess=0
  if [ "${#guess}" -gt 3 ]; then guess=1000; fi
  tries=$((tries + 1))
  if [ "$guess" -lt "$secret" ]; then
    printf '%sHigher.%s\n' "$lo" "$off"
  elif [ "$guess" -gt "$secret" ]; then
    printf '%sLower.%s\n' "$lo" "$off"
  else
    printf '\n%sRight, %s! %d it is, in %d tries.%s\n' "$hi" "$name" "$secret" "$tries" "$off"
    finish
  fi
done
printf '\n%sThe number was %d. Come back soon, %s.%s\n' "$lo" "$secret" "$name" "$off"
finish
