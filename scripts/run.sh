#!/usr/bin/env bash
# Installs the dependencies, builds the application and starts it against a demo feed that this
# script serves on loopback (the default FEED_HOST). Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" --target testsuite

host=$(sed -n 's/^FEED_HOST:STRING=//p' "$build/CMakeCache.txt")
port="${host##*:}"
[ "$port" != "$host" ] || port=80
serve="$build/demo-feed"
mkdir -p "$serve/Vantorel"
cp scripts/demo-feed/notes.html scripts/demo-feed/install.sh "$serve/Vantorel/"
length=$(stat -c %s "$serve/Vantorel/install.sh")
md5=$(md5sum "$serve/Vantorel/install.sh" | cut -d' ' -f1)
sed -e "s/@HOST@/$host/g" -e "s/@LENGTH@/$length/" -e "s/@MD5@/$md5/" \
  scripts/demo-feed/appcast.xml.in > "$serve/Vantorel/appcast.xml"

if [[ "$host" == 127.0.0.1:* || "$host" == localhost:* ]]; then
  exec scripts/demo-feed/serve.sh "$port" "$serve" "$build/testsuite"
fi
exec "$build/testsuite"
