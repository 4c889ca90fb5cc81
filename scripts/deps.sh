#!/bin/sh
# Installs the Debian packages the build, the tests, the format and tidy
# checks and the start command need. As root it installs what is missing;
# otherwise it names the missing packages and stops.
set -e
packages="cmake make g++ pkg-config clang-format clang-tidy libgtest-dev libgmock-dev libbenchmark-dev
libtelnet-dev libsqlite3-dev libsodium-dev telnet expect socat tmux
rsh-redone-client nasm dosbox dpkg-dev file
libwslay-dev libssl-dev nodejs chromium"
# SSH callers: the server library, and the client the tests drive
packages="$packages libssh-dev openssh-client"
# The web page's build runs npm: part of some nodejs packages, a package
# of its own in Debian's.
command -v npm >/dev/null 2>&1 || packages="$packages npm"
if [ "$1" = "--fuzz" ]; then
  packages="$packages clang libfuzzer-14-dev libclang-rt-14-dev"
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = "0" ]; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
  echo "missing Debian packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
