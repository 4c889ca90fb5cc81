#!/bin/sh
# The web gateway against what no page sends: bad paths, a missing or
# wrong Upgrade, a huge or slow head, text, oversized and broken frames,
# 500 WebSockets at once; each refused or closed, logged once per source,
# and telnet and web callers from elsewhere served all the while.
exec python3 "$(dirname "$0")/lib/web_bad_input.py" "${1:-$CORVANE_BIN}"
