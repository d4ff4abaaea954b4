#!/usr/bin/env bash
# Tests of eqtail as it is installed and used from a shell.
#   shell_test.sh CASE BUILD_DIR SOURCE_DIR
set -euo pipefail
case_name=$1 build=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs an installed eqtail on the bundled example and checks its output.
check_installed() {
  local root=$1
  "$root/usr/bin/eqtail" "$source/examples/settings.ini" "$work/out.txt"
  printf 'example.org\r\n8080\r\n2\r\n\r\n' | cmp - "$work/out.txt"
  test -s "$root/usr/share/man/man1/eqtail.1"
}

case $case_name in
  install)
    DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
    check_installed "$work/root"
    ;;
  package)
    command -v dpkg-deb >/dev/null || { echo "no dpkg-deb here: skipped"; exit 0; }
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
    package=$(ls "$work"/package/eqtail_*.deb)
    test "$(dpkg-deb --field "$package" Package)" = eqtail
    dpkg-deb -x "$package" "$work/root"
    check_installed "$work/root"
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
  *)
    echo "unknown case: $case_name" >&2
    exit 2
    ;;
esac
echo "$case_name: passed"
