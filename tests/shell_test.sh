#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests of eqtail as it is installed and used from a shell.
#   shell_test.sh CASE BUILD_DIR SOURCE_DIR
set -euo pipefail
case_name=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs an installed eqtail on the bundled example and checks its output and
# the documents installed beside it.
check_installed() {
  local root=$1
  "$root/usr/bin/eqtail" "$source/examples/settings.ini" "$work/out.txt"
  printf 'example.org\r\n8080\r\n2\r\n\r\n' | cmp - "$work/out.txt"
  gzip -t "$root/usr/share/man/man1/eqtail.1.gz"
  gzip -t "$root/usr/share/doc/eqtail/changelog.gz"
  cmp "$source/LICENSE" "$root/usr/share/doc/eqtail/LICENSE"
  grep -q '^License: Expat$' "$root/usr/share/doc/eqtail/copyright"
}

case $case_name in
  install)
    DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
    check_installed "$work/root"
    ;;
  package)
    for tool in dpkg-deb dpkg-shlibdeps; do
      command -v "$tool" >/dev/null || { echo "no $tool here (dpkg-dev): skipped"; exit 0; }
    done
    # A Debian package is made from a dynamically linked build; a static
    # build refuses to make one.
    if grep -q 'CPACK_EQTAIL_LINKED_STATICALLY "ON"' "$build/CPackConfig.cmake"; then
      if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/static" >"$work/static.log" 2>&1; then
        echo "a statically linked build was packaged"; exit 1
      fi
      grep -q -- '-DEQTAIL_STATIC=OFF' "$work/static.log"
    fi
    cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DEQTAIL_STATIC=OFF \
      -DEQTAIL_TESTS=OFF >/dev/null
    cmake --build "$work/build" -j2 >/dev/null
    (cd "$work/build" && cpack -G DEB -B "$work/package" >/dev/null)
    package=$(ls "$work"/package/eqtail_*.deb)
    dpkg-deb --field "$package" Package Version Depends | tee "$work/fields"
    grep -q '^Package: eqtail$' "$work/fields"
    grep -q '^Depends: .*libc6' "$work/fields"
    dpkg-deb -x "$package" "$work/root"
    check_installed "$work/root"
    if command -v lintian >/dev/null; then
      lintian --fail-on none "$package" >"$work/lintian.txt" 2>&1
      cat "$work/lintian.txt"
      if grep -E '^(E|W):' "$work/lintian.txt"; then
        echo "lintian reports errors or warnings"; exit 1
      fi
    elif [ "${CI:-}" = true ]; then
      echo "lintian is missing: CI installs it"; exit 1
    else
      echo "no lintian here: the package was built but not checked"
    fi
    ;;
  manpage)
    # Renders without a warning.
    warnings=$(groff -t -ww -z -man "$source/docs/eqtail.1" 2>&1)
    test -z "$warnings" || { echo "$warnings"; exit 1; }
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
      exit 0
    fi
    if [ "$(id -u)" != 0 ]; then
      echo "skipped: sshd runs here only as root (it needs its privilege-separation folder)"
      exit 0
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
