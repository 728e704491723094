#!/usr/bin/env bash
# stress.sh BUILD_DIR ROUNDS REGEX: runs the tests matching REGEX ROUNDS times
# each (a test stops at its first failure) while three busy loops a core keep
# every core busy and the rest of the suite runs beside them, over and over.
set -uo pipefail
dir=$1; rounds=$2; regex=$3
cores=$(nproc)
busy=()
for _ in $(seq $((3 * cores))); do
  (while :; do :; done) &
  busy+=($!)
done
rest_stop=$(mktemp)
rm -f "$rest_stop"
(
  cd "$dir"
  n=0
  while [ ! -e "$rest_stop" ]; do
    n=$((n + 1))
    ctest -j"$cores" -E "$regex" --timeout 600 > "rest-$n.log" 2>&1 || echo "rest run $n: failures (see $dir/rest-$n.log)"
  done
  echo "rest of the suite: $n runs"
) &
rest=$!
(cd "$dir" && ctest -j"$cores" -R "$regex" --repeat until-fail:"$rounds" --timeout 600 --output-on-failure) > "$dir/stress.log" 2>&1
rc=$?
touch "$rest_stop"
kill "${busy[@]}" 2>/dev/null
wait "$rest"
tail -15 "$dir/stress.log"
echo "families exit code: $rc"
exit $rc
