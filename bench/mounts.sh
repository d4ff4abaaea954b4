#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a small run costs as the machine's mount table grows. In a mount
# namespace of its own (root; nothing outside it changes), a round mounts
# MOUNTS tmpfs file systems and then one more that holds a small input,
# and times 300 runs of eqtail on it, the output in a file beside the
# input and on another file system (/tmp). Rounds alternate between 60
# mounts and MOUNTS, five of each; printed: CPU time (user + system) and
# wall time of each round, and the medians' ratio.
#   bench/mounts.sh [EQTAIL] [MOUNTS]
set -euo pipefail
program=$(realpath "${1:-build/eqtail}")
mounts=${2:-5000}
if [ "$(id -u)" != 0 ]; then
  echo "bench/mounts.sh mounts file systems in a namespace of its own: run it as root" >&2
  exit 2
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
round() {
  # shellcheck disable=SC2016  # the inner shell's words
  unshare -m bash -c '
    set -e
    mount --make-rprivate /
    mount -t tmpfs tmpfs "$2"
    for i in $(seq "$3"); do mkdir "$2/$i"; mount -t tmpfs tmpfs "$2/$i"; done
    mkdir "$2/last"
    mount -t tmpfs tmpfs "$2/last"
    printf "a=1\nb=2\n" >"$2/last/in.txt"
    TIMEFORMAT="%U %S %R"
    { time for _ in $(seq 300); do "$1" "$2/last/in.txt" "$2/last/out.txt"; "$1" "$2/last/in.txt" "$4/out.txt"; done; } 2>&1
  ' _ "$program" "$scratch/mnt" "$1" "$scratch"
}
mkdir -p "$scratch/mnt"
for _ in 1 2 3 4 5; do
  for n in 60 "$mounts"; do
    read -r user sys wall < <(round "$n")
    echo "$n $(echo "$user + $sys" | bc) $wall"
  done
done | tee "$scratch/rounds"
for n in 60 "$mounts"; do
  awk -v n="$n" '$1 == n { print $2 }' "$scratch/rounds" | sort -n | sed -n 3p >"$scratch/cpu.$n"
  awk -v n="$n" '$1 == n { print $3 }' "$scratch/rounds" | sort -n | sed -n 3p >"$scratch/wall.$n"
done
echo "median CPU: $(cat "$scratch/cpu.60") s with 60 mounts, $(cat "$scratch/cpu.$mounts") s with $mounts;" \
  "ratio $(echo "scale=3; $(cat "$scratch/cpu.$mounts") / $(cat "$scratch/cpu.60")" | bc)"
echo "median wall: $(cat "$scratch/wall.60") s with 60 mounts, $(cat "$scratch/wall.$mounts") s with $mounts;" \
  "ratio $(echo "scale=3; $(cat "$scratch/wall.$mounts") / $(cat "$scratch/wall.60")" | bc)"
