#!/usr/bin/env bash
# Usage: serve.sh PORT FOLDER COMMAND [ARGUMENT...]
# Serves FOLDER over HTTP on 127.0.0.1:PORT, waits until FOLDER/Vantorel/appcast.xml is answered
# from there, runs COMMAND, and stops the server when COMMAND ends, with COMMAND's exit code.
set -euo pipefail
port=$1
folder=$2
shift 2
feed="$folder/Vantorel/appcast.xml"
url="http://127.0.0.1:$port/Vantorel/appcast.xml"
log="$folder/server.log"

fail() {
  echo "run: $*" >&2
  exit 1
}

[ -f "$feed" ] || fail "no demo feed at $feed"

python3 -u -m http.server "$port" --bind 127.0.0.1 --directory "$folder" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

answer="$folder/answer.tmp"
for _ in $(seq 100); do
  if ! kill -0 "$server" 2>/dev/null; then
    # Another program on the port would answer the application instead of the demo feed.
    if grep -q "Address already in use" "$log"; then
      fail "port $port on 127.0.0.1 is already taken by another program;" \
        "free it, or run scripts/run.sh -DFEED_HOST=127.0.0.1:<another port>"
    fi
    fail "the demo feed server did not start: $(tail -n 1 "$log")"
  fi
  if curl -s -f -o "$answer" --max-time 1 "$url" && cmp -s "$answer" "$feed"; then
    rm -f "$answer"
    set +e
    "$@"
    exit $?
  fi
  sleep 0.1
done
fail "the demo feed server did not answer $url within 10 seconds"
