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
  "pass   kernel/a.cpp               bbs/line.h"
  "pass   link/a.cpp                 platform/line_framing.h"
  "fail   kernel/a.cpp               platform/files.h"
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
  "fail   kernel/a.cpp               host/data/config.h"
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
((failures == 0)) && echo "all ${#cases[@]} cases as expected"
exit $((failures > 0))
