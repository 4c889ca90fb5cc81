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
# before it. bbs, kernel, link and loader link only the wire library of
# platform/ and may name only its headers.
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
# The folders that link only the wire library of platform/ (not the
# platform library itself) may name only its headers.
wire_headers="clock.h cable_auth.h cable_socket.h fd.h line_framing.h trace_line.h write_all.h log_throttle.h moment_text.h"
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
    done <"$file"
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)
done

exit $bad
