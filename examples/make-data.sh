#!/bin/sh
# Writes the example data directory's two binary files, GAMES.DAT (98-byte
# Game records) and CORVANE.CFG (the 252-byte Configuration record), byte
# for byte. Integers are 16-bit little-endian; texts are zero-padded to
# their field widths.
#
#   examples/make-data.sh [DIR]     (default: examples/data beside this script)
set -eu
dir=${1:-$(cd "$(dirname "$0")" && pwd)/data}

# text TEXT WIDTH: the text and zeros up to the width (the text is shorter).
text() {
  printf '%s' "$1"
  head -c $(($2 - ${#1})) /dev/zero
}
# word N: a 16-bit little-endian word.
word() {
  printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $((($1 >> 8) & 255)))"
}
# game TITLE COMMAND ANSI_ONLY TIMES_PLAYED MIN_AGE DROP_TYPE MENU_SET LOCK FILENAME
game() {
  text "$1" 41; text "$2" 4
  word "$3"; word "$4"; word "$5"; word "$6"; word "$7"; word "$8"
  text "$9" 41
}

{
  game "Number Guess" "G" 0 0 0 2 1 0 "GUESS.SH"   # DOOR.SYS, any node
  game "Dice Duel" "D" 0 0 0 1 1 1 "DICE.SH"       # DORINFO<n>.DEF, one node at a time
  game "DOS Echo Demo" "X" 0 0 0 2 1 0 "DOSDEMO.BAT"  # DOOR.SYS, a DOS door under DOSBox
} >"$dir/GAMES.DAT"

{
  text "                     -= Corvane door games =-" 81
  text "Joe SysOp" 32
  text "Corvane Demo BBS" 32
  text "04:00:00 am" 20
  text '.\' 81
  word 3   # text: White
  word 1   # brackets: Bright Blue
  word 4   # commands: Bright Yellow
} >"$dir/CORVANE.CFG"
