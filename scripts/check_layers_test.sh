#!/usr/bin/env bash
# The layering check on small trees: each case puts one include in one file
# and says whether the check must pass or fail on it.
set -u
check=$(cd "$(dirname "$0")" && pwd)/check_layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# expect  file                       include
cases=(
  "pass   host/core/session.cpp      host/data/config.h"
  "pass   host/editors/a.cpp         host/term/input.h"
  "pass   host/term/a.cpp            host/term/b.h"
  "pass   host/data/a.cpp            platform/clock.h"
  "pass   kernel/lines/a.cpp         bbs/line.h"
  "pass   link/a.cpp                 platform/line_framing.h"
  "fail   kernel/lines/a.cpp         platform/files.h"
  "fail   bbs/a.cpp                  platform/fake_clock.h"
  "pass   tools/a/main.cpp           host/core/startup.h"
  "pass   platform/a.cpp             <spawn.h>"
  "fail   host/data/a.cpp            host/core/startup.h"
  "fail   host/data/a.h              host/term/input.h"
  "fail   host/term/a.cpp            host/editors/game_editor.h"
  "fail   host/editors/a.cpp         host/core/caller_info.h"
  "fail   host/misc/a.cpp            host/data/config.h"
  "fail   records/a.h                platform/clock.h"
  "fail   platform/a.cpp             host/data/config.h"
  "fail   platform/a.cpp             bbs/line.h"
  "fail   kernel/lines/a.cpp         host/data/config.h"
  "pass   kernel/front/a.cpp         kernel/lines/lines.h"
  "pass   kernel/lines/a.cpp         kernel/lines/b.h"
  "pass   kernel/main.cpp            kernel/console/sysop.h"
  "fail   kernel/console/a.cpp       kernel/event_loop.h"
  "fail   kernel/lines/a.cpp         kernel/front/front.h"
  "fail   kernel/base/a.h            kernel/filters/charset.h"
  "fail   kernel/misc/a.cpp          kernel/base/log.h"
  "fail   link/a.cpp                 host/core/startup.h"
  "fail   link/a.cpp                 kernel/base/trace.h"
  "fail   host/core/a.cpp            kernel/base/trace.h"
  "fail   bbs/a.cpp                  tests/support/x.h"
  "fail   host/data/a.cpp            ../core/startup.h"
  "fail   platform/a.cpp             spawn.h"
)
for c in "${cases[@]}"; do
  read -r expect file include <<<"$c"
  tree=$work/tree
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  # A header beside the file, so that a bare name can be found there.
  mkdir -p "$tree/platform" && touch "$tree/platform/spawn.h"
  if [[ $include == \<* ]]; then
    echo "#include $include" >"$tree/$file"
  else
    echo "#include \"$include\"" >"$tree/$file"
  fi
  out=$("$check" "$tree")
  rc=$?
  if [[ $expect == pass && $rc -ne 0 ]] || [[ $expect == fail && $rc -ne 1 ]]; then
    echo "FAIL: $file including $include: expected $expect, got rc $rc: $out"
    failures=$((failures + 1))
  elif [[ $expect == fail && $out != *"$file:1: $include"* ]]; then
    echo "FAIL: $file including $include: the report does not name it: $out"
    failures=$((failures + 1))
  fi
done

# Trees of several files, each "file>include" one line: a module (a header
# and the source of the same name) must never reach itself again.
# expect  what the report names  file>include ...
tree_cases=(
  "fail  bbs/b.cpp:1            bbs/a.h>bbs/b.h bbs/b.cpp>bbs/a.h"
  "fail  module_cycle_of_3      bbs/a.cpp>bbs/b.h bbs/b.h>bbs/c.h bbs/c.cpp>bbs/a.h"
  "fail  host/data/b.h:1        host/data/a.cpp>host/data/b.h host/data/b.h>host/data/a.h"
  "pass  -                      bbs/a.cpp>bbs/b.h bbs/b.cpp>bbs/c.h bbs/c.h>records/r.h"
  "pass  -                      bbs/a.cpp>bbs/a.h bbs/b.cpp>bbs/a.h"
  "fail  module_cycle_of_2      kernel/lines/lines.cpp>kernel/lines/host_port.h kernel/lines/host_port.cpp>kernel/lines/lines.h"
  "fail  kernel/a.cpp           kernel/a.cpp>bbs/line.h"
)
for c in "${tree_cases[@]}"; do
  read -r expect named edges <<<"$c"
  tree=$work/tree
  rm -rf "$tree"
  for e in $edges; do
    file=${e%%>*}
    include=${e#*>}
    mkdir -p "$tree/$(dirname "$file")" "$tree/$(dirname "$include")"
    touch "$tree/$include"
    echo "#include \"$include\"" >>"$tree/$file"
  done
  out=$("$check" "$tree")
  rc=$?
  if [[ $expect == pass && $rc -ne 0 ]] || [[ $expect == fail && $rc -ne 1 ]]; then
    echo "FAIL: $edges: expected $expect, got rc $rc: $out"
    failures=$((failures + 1))
  elif [[ $expect == fail && $out != *"${named//_/ }"* ]]; then
    echo "FAIL: $edges: the report does not name $named: $out"
    failures=$((failures + 1))
  fi
done
((failures == 0)) && echo "all $((${#cases[@]} + ${#tree_cases[@]})) cases as expected"
exit $((failures > 0))
