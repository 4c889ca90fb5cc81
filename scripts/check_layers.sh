#!/usr/bin/env bash
# The dependency rule: every include of the system's own headers runs
# downward. Prints each include that runs upward and exits 1 when there is
# one; exits 0 when every include is in order.
#
#   scripts/check_layers.sh [source-root]
#
# Between top-level folders, a folder may include itself and the folders
# named after it below; tests/, bench/ and fuzz/ sit above everything and
# are not checked. Inside host/ the folders are layered in turn:
# data < term < editors < core, each including only itself and those
# before it. Inside kernel/ the rooms are ranked the same way:
# base < filters < lines < tasks < callers < front < console, and the
# files at the top of kernel/ (the program's entry and the loop that drives
# every room) above them all. bbs, kernel, link and loader link only the
# wire library of platform/ and may name only its headers.
#
# Across the whole tree no module (a header with the source of the same
# name) may reach itself again through the includes of its files: a module
# cycle is printed with every include inside it, and the check fails.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# May-include lists: the folder itself comes first.
declare -A allowed=(
  [records]="records"
  [platform]="platform"
  [bbs]="bbs records platform"
  [link]="link bbs records platform"
  [loader]="loader bbs records platform"
  [convert]="convert records platform"
  [kernel]="kernel bbs records platform"
  [host]="host records platform"
  [tools]="tools host records platform"
)
declare -A host_rank=([data]=1 [term]=2 [editors]=3 [core]=4)
declare -A kernel_rank=([base]=1 [filters]=2 [lines]=3 [tasks]=4 [callers]=5 [front]=6 [console]=7 [top]=8)
# The files that may sit at the top of kernel/, above its rooms.
kernel_top="main.cpp event_loop.h event_loop.cpp rooms.h rooms.cpp README.md"
# The folders that link only the wire library of platform/ (not the
# platform library itself) may name only its headers.
wire_headers="clock.h cable_auth.h cable_socket.h fd.h line_framing.h trace_line.h write_all.h log_throttle.h moment_text.h config_text.h listen_socket.h"
wire_only="bbs kernel link loader"
# The folders whose headers an include may name.
known="records platform bbs link loader convert kernel host tools tests bench fuzz"

bad=0
report() {
  echo "upward include: $1:$2: $3 ($4)"
  bad=1
}

in_list() {
  local word=$1 w
  shift
  for w in $*; do [[ $w == "$word" ]] && return 0; done
  return 1
}

cd "$root" || exit 2
# Only the files named in kernel_top sit at the top of kernel/.
if [[ -d kernel ]]; then
  while IFS= read -r file; do
    in_list "${file#kernel/}" "$kernel_top" || {
      echo "misplaced file: $file (kernel/ holds its rooms and $kernel_top)"
      bad=1
    }
  done < <(find kernel -maxdepth 1 -type f | sort)
fi
for folder in "${!allowed[@]}"; do
  [[ -d $folder ]] || continue
  while IFS= read -r file; do
    lineno=0
    while IFS= read -r line; do
      lineno=$((lineno + 1))
      [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
      quoted=${BASH_REMATCH[1]}
      target=${BASH_REMATCH[2]}
      if [[ $target == ./* || $target == ../* || $target == */../* ]]; then
        report "$file" "$lineno" "$target" "name the system's own headers from the source root"
        continue
      fi
      if [[ $target != */* ]]; then
        # A bare name in quotes that lies beside the file hides its folder.
        [[ $quoted == '"' && -e $(dirname "$file")/$target ]] &&
          report "$file" "$lineno" "$target" "name the folder of the system's own headers"
        continue
      fi
      top=${target%%/*}
      in_list "$top" "$known" || continue
      if ! in_list "$top" "${allowed[$folder]}"; then
        report "$file" "$lineno" "$target" "$folder may include only ${allowed[$folder]}"
        continue
      fi
      if [[ $top == platform ]] && in_list "$folder" "$wire_only" && ! in_list "${target#platform/}" "$wire_headers"; then
        report "$file" "$lineno" "$target" "$folder links only the wire headers of platform: $wire_headers"
        continue
      fi
      if [[ $folder == host && $top == host ]]; then
        from=${file#host/}
        from=${from%%/*}
        to=${target#host/}
        to=${to%%/*}
        from_rank=${host_rank[$from]:-}
        to_rank=${host_rank[$to]:-}
        if [[ -z $from_rank || -z $to_rank ]]; then
          report "$file" "$lineno" "$target" "host/ holds only data, term, editors and core"
        elif ((to_rank > from_rank)); then
          report "$file" "$lineno" "$target" "host/$from sits below host/$to"
        fi
      fi
      if [[ $folder == kernel && $top == kernel ]]; then
        from=${file#kernel/}
        [[ $from == */* ]] && from=${from%%/*} || from=top
        to=${target#kernel/}
        [[ $to == */* ]] && to=${to%%/*} || to=top
        from_rank=${kernel_rank[$from]:-}
        to_rank=${kernel_rank[$to]:-}
        if [[ -z $from_rank || -z $to_rank ]]; then
          report "$file" "$lineno" "$target" "kernel/ holds only its rooms: ${!kernel_rank[*]}"
        elif ((to_rank > from_rank)); then
          report "$file" "$lineno" "$target" "kernel/$from sits below kernel/$to"
        fi
      fi
    done <"$file"
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)
done

# Module cycles. Each include that names a file of the tree is an edge from
# the including file's module to the named file's module.
edges=$(
  find records platform bbs link loader convert kernel host tools tests bench fuzz \
    -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) 2>/dev/null | sort |
    xargs -r awk 'match($0, /^[ \t]*#[ \t]*include[ \t]*["<][^">]+[">]/) {
        s = substr($0, RSTART, RLENGTH); sub(/^[^"<]*["<]/, "", s); sub(/[">]$/, "", s)
        print FILENAME, FNR, s }' |
    while read -r file lineno target; do
      [[ -f $target ]] || continue
      from=${file%.*}
      to=${target%.*}
      [[ $from == "$to" ]] && continue
      echo "$from $file:$lineno $to"
    done
)
cycles=$(awk '
  { key = $1 SUBSEP $3
    if (!(key in site)) { site[key] = $2; nadj[$1]++; adj[$1, nadj[$1]] = $3 }
    node[$1] = 1; node[$3] = 1 }
  # Tarjan: each strongly connected set of more than one module is a cycle.
  function strong(v,   i, w, m, members) {
    idx[v] = low[v] = ++counter; stack[++sp] = v; on[v] = 1
    for (i = 1; i <= nadj[v]; i++) {
      w = adj[v, i]
      if (!(w in idx)) { strong(w); if (low[w] < low[v]) low[v] = low[w] }
      else if (on[w] && idx[w] < low[v]) low[v] = idx[w]
    }
    if (low[v] == idx[v]) {
      m = 0; members = ""
      do { w = stack[sp--]; on[w] = 0; m++; comp[w] = v; members = members " " w } while (w != v)
      if (m > 1) { size[v] = m; list[v] = members }
    }
  }
  END {
    for (v in node) if (!(v in idx)) strong(v)
    for (v in size) {
      print "module cycle of " size[v] ":" list[v]
      for (k in site) {
        split(k, p, SUBSEP)
        if (comp[p[1]] == v && comp[p[2]] == v) print "  include in the cycle: " site[k] ": " p[2] ".h" | "sort"
      }
      close("sort")
    }
  }' <<<"$edges")
if [[ -n $cycles ]]; then
  echo "$cycles"
  bad=1
fi

exit $bad
