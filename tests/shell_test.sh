#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests of eqtail as it is installed and used from a shell.
#   shell_test.sh CASE BUILD_DIR SOURCE_DIR
# Exits 0 when the case passed, 77 when it cannot run here (ctest reports
# it as skipped, with the reason printed), anything else when it failed.
set -euo pipefail
skipped=77
case_name=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A failed command ends the case under set -e; it says which, so that a
# failure is never silent in ctest's log.
trap 'echo "failed (status $?) at line $LINENO: $BASH_COMMAND"' ERR

# Ends the case as skipped unless command $1 is found; $2 names the package
# that brings it.
need_command() {
  command -v "$1" >/dev/null && return 0
  echo "skipped: needs $1 (Debian package $2)"
  exit "$skipped"
}

# Runs an installed eqtail on the bundled example and checks the manual
# page and the documents installed beside it.
check_installed() {
  local root=$1 doc=$1/usr/share/doc/eqtail
  "$root/usr/bin/eqtail" "$source/examples/settings.ini" "$work/out.txt"
  printf 'example.org\r\n8080\r\n2\r\n\r\n' | cmp - "$work/out.txt"
  cmp "$source/docs/eqtail.1" "$root/usr/share/man/man1/eqtail.1"
  if grep -q '^EQTAIL_INSTALL_DOCS:BOOL=OFF$' "$build/CMakeCache.txt"; then
    test ! -e "$doc"
  else
    # The README for users, not the developers' one.
    for file in docs/README.md CHANGELOG.md LICENSE; do cmp "$source/$file" "$doc/${file#docs/}"; done
  fi
}

case $case_name in
  install)
    DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
    check_installed "$work/root"
    ;;
  version)
    # The version is written once, in debian/changelog: X.Y.Z for a
    # release, X.Y.Z~dev (UNRELEASED) between releases. The program's text,
    # the manual page and CHANGELOG.md's top section agree with it (the
    # Windows programs' version resource is checked where they are built,
    # in CI), and the README's commands name no other version.
    version=$(sed -n '1s/^eqtail (\([^)]*\)).*/\1/p' "$source/debian/changelog")
    test -n "$version" || { echo "no version at the head of debian/changelog"; exit 1; }
    program=$(grep -a -o 'eqtail version [0-9A-Za-z.~]*' "$build/eqtail" | head -n 1)
    program=${program#eqtail version }
    manual=$(sed -n 's/^\.TH EQTAIL 1 "[^"]*" "eqtail \([^"]*\)".*/\1/p' "$source/docs/eqtail.1")
    # The top section: "Unreleased" between releases, else the release.
    top=$(sed -n 's/^## \([^ ]*\).*/\1/p' "$source/CHANGELOG.md" | head -n 1)
    case $version in *~dev) [ "$top" != Unreleased ] || top=$version ;; esac
    for place in "program:$program" "manual page:$manual" "CHANGELOG.md:$top"; do
      if [ "${place#*:}" != "$version" ]; then
        echo "debian/changelog says $version, the ${place%%:*} says '${place#*:}'"; exit 1
      fi
    done
    named=$({ grep -o -E 'eqtail(_|-)[0-9]+\.[0-9]+\.[0-9]+[0-9A-Za-z.~]*' "$source/README.md" ||
      true; } | sed -E 's/^eqtail[-_]//' | { grep -v -x -F "$version" || true; } | sort -u |
      paste -sd' ')
    test -z "$named" || { echo "the README names version $named, not $version"; exit 1; }
    ;;
  manpage)
    need_command groff groff-base
    # Renders without a warning, for Linux and for Windows (-rW1).
    for windows in 0 1; do
      warnings=$(groff -t -ww -z -man -rW$windows "$source/docs/eqtail.1" 2>&1)
      test -z "$warnings" || { echo "$warnings"; exit 1; }
    done
    # The Windows programs' manual names nothing of Linux alone.
    linux=$(groff -t -man -Tascii -P-c -P-b -P-u -P-o -rW1 "$source/docs/eqtail.1" |
      grep -n -E '/dev/|/proc|/sys|ulimit|Ctrl-D|On Linux|errno|bash|xargs|iconv|grep|flock' || true)
    test -z "$linux" || { echo "the Windows manual names Linux's: $linux"; exit 1; }
    # The errno table has no empty row, at the widths of common terminals,
    # rendered as man does (continuous, no page breaks).
    for width in 72 80 100 132; do
      gaps=$(groff -t -man -Tascii -rcR=1 -rLL="${width}n" "$source/docs/eqtail.1" |
        sed -n '/^ *ENOENT (the folder exists)/,/^ *EISCONN/p' | grep -c '^ *$' || true)
      test "$gaps" = 0 || { echo "the errno table has $gaps empty rows at $width columns"; exit 1; }
    done
    ;;
  pipeline)
    # A stream in, a stream out: eqtail in the middle of a pipeline.
    result=$(printf 'a=1\nplain\r\nb=2=3\n' | "$build/eqtail" /dev/stdin /dev/stdout | tr -d '\r')
    test "$result" = "$(printf '1\n3')"
    # Many files in parallel, one process each.
    for i in 1 2 3 4 5 6; do printf 'k=%s\n' "$i" > "$work/in$i.txt"; done
    printf '%s\n' "$work"/in*.txt |
      xargs -P 3 -I{} "$build/eqtail" {} {}.out
    test "$(cat "$work"/in*.txt.out | tr -d '\r' | sort | tr '\n' ' ')" = "1 2 3 4 5 6 "
    ;;
  scaleout)
    # Many files over two hosts with GNU parallel over SSH: an sshd on a
    # loopback port, with a key made for this test and no password, serves
    # as both hosts; each job works in a folder of its own there.
    sshd=$(command -v sshd || echo /usr/sbin/sshd)
    if ! [ -x "$sshd" ] || ! command -v ssh >/dev/null || ! command -v parallel >/dev/null; then
      echo "skipped: needs sshd, ssh and GNU parallel (openssh-server, openssh-client, parallel)"
      exit "$skipped"
    fi
    if [ "$(id -u)" != 0 ]; then
      echo "skipped: sshd runs here only as root (it needs its privilege-separation folder)"
      exit "$skipped"
    fi
    mkdir -p /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
    cp "$work/user_key.pub" "$work/authorized_keys"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    user=$(id -un)
    cat >"$work/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
AllowUsers $user
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
CONFIG
    "$sshd" -f "$work/sshd_config" -E "$work/sshd.log"
    trap 'kill "$(cat "$work/sshd.pid" 2>/dev/null)" 2>/dev/null; rm -rf "$work"' EXIT
    cat >"$work/ssh_config" <<CONFIG
Host host1 host2
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $work/user_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
CONFIG
    for _ in $(seq 50); do
      ssh -F "$work/ssh_config" host1 true 2>/dev/null && break
      sleep 0.1
    done
    # A folder of files of every kind: CR LF, no separator, empty values.
    mkdir "$work/conf"
    for i in $(seq 1 6); do
      {
        printf '[section%s]\r\n' "$i"
        for j in $(seq 1 $((i * 25))); do printf 'key%s=value%s=%s\n' "$j" "$i" "$j"; done
        printf 'plain line\nempty=\n'
      } >"$work/conf/file$i.ini"
    done
    cd "$work/conf"
    # The README's command; the test adds how to reach its own sshd, and puts
    # the program under test first on the hosts' PATH.
    PATH="$build:$PATH" parallel --will-cite --ssh "ssh -F $work/ssh_config" \
      --env PATH -S 1/host1,1/host2 \
      --workdir ... --transferfile {} --return {}.values --cleanup --joblog "$work/jobs" \
      eqtail {} {}.values ::: *.ini
    for input in *.ini; do
      "$build/eqtail" "$input" "$work/local.values"
      cmp "$input.values" "$work/local.values"
    done
    # Both hosts took jobs.
    grep -q host1 "$work/jobs" && grep -q host2 "$work/jobs"
    ;;
  *)
    echo "unknown case: $case_name" >&2
    exit 2
    ;;
esac
echo "$case_name: passed"
