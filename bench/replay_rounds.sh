#!/bin/bash
# Start-up replay of one journal by two builds of bench/journal_replay, run alternately so that
# both see the same machine: prints each round's entries/s, then the medians and their ratio.
#
#   bench/replay_rounds.sh OLD_BINARY NEW_BINARY [ROUNDS] [ENTRIES] [DIR]
#
# Extra environment (for example REPLAY_THREADS=1) applies to NEW only.
set -euo pipefail
old=$1 new=$2 rounds=${3:-7} entries=${4:-1000000} dir=${5:-bench-data}
rate() { awk '/^replay:/ {print $2}'; }
olds=() news=()
for i in $(seq "$rounds"); do
    a=$(env -u REPLAY_THREADS REPLAY_ONLY=1 "$old" "$entries" "$dir" | rate)
    b=$(REPLAY_ONLY=1 "$new" "$entries" "$dir" | rate)
    olds+=("$a") news+=("$b")
    echo "round $i: old $a new $b ratio $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f", b / a}')"
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
mo=$(median "${olds[@]}") mn=$(median "${news[@]}")
echo "median: old $mo new $mn ratio $(awk -v a="$mo" -v b="$mn" 'BEGIN {printf "%.3f", b / a}')"
