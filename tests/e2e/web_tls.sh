#!/bin/sh
# The web page over TLS (--web-cert, --web-key): https and wss with a
# certificate made for the test; plain http on that port is no request;
# a key that is not the certificate's ends the start with one line.
exec python3 "$(dirname "$0")/lib/web_tls.py" "${1:-$CORVANE_BIN}"
