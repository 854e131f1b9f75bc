#!/usr/bin/env bash
# Builds the benchmarks and runs every one of them in turn (each build/bench/*_bench), then prints
# all their SUMMARY lines: ratio or figure, target, [min .. max]. Extra arguments go to cmake's
# configure step; BUILD_DIR chooses the build folder. Each benchmark's output stays in
# BUILD_DIR/bench/<name>.log and its warnings and errors in BUILD_DIR/bench/<name>.err, so that
# nothing lands amid the figures.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DBUILD_BENCHMARKS=ON "$@" >/dev/null || exit 1
cmake --build "$build" || exit 1

# Qt warns on standard error when there is no runtime folder; give the benchmarks one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)" || exit 1
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

status=0
summaries=()
for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  name="$(basename "$bench")"
  echo "== $name"
  if ! "$bench" 2>"$build/bench/$name.err" | tee "$build/bench/$name.log"; then
    echo "$name failed; see $build/bench/$name.err" >&2
    status=1
  fi
  while IFS= read -r line; do summaries+=("$line"); done \
    < <(grep '^SUMMARY ' "$build/bench/$name.log")
done

echo
echo "== summary (indicative when other work shares the machine)"
printf '%s\n' "${summaries[@]}"
exit $status
