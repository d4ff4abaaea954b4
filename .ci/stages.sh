# SPDX-License-Identifier: MIT
# The stages of .ci/run, one function each, and what they share. Each runs
# from the checkout's root; the commands are those CONTRIBUTING names (the
# README's test command, CMake's workflow presets, the scripts under
# tests/), plus what only CI does: installing, Wine and binfmt_misc,
# building twice and comparing.
# shellcheck shell=bash
# The variables that .ci/run sets for them (work, the binfmt_misc entry's
# state) are its own:
# shellcheck disable=SC2154,SC2034

# The other Debian release architectures: Debian name, compiler triplet,
# qemu-user name.
architectures=(
  "arm64 aarch64-linux-gnu aarch64"
  "armhf arm-linux-gnueabihf arm"
  "i386 i686-linux-gnu i386"
  "ppc64el powerpc64le-linux-gnu ppc64le"
  "s390x s390x-linux-gnu s390x"
)

# The packages each kind of stage needs; each stage installs its own.
build_packages=(cmake g++ make libgtest-dev libgmock-dev googletest)
# The end-to-end and shell tests: locales for the double-byte cases, strace
# for the injected failures, e2fsprogs, btrfs-progs, erofs-utils and
# squashfs-tools for file systems on loop devices and image files, sshd,
# GNU parallel and rsync for the scale-out.
test_packages=(locales strace e2fsprogs btrfs-progs erofs-utils squashfs-tools util-linux python3
  openssh-server openssh-client parallel rsync)

apt_updated=false
# apt-get, waiting for the lock where another apt holds it.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# The judge's fixed seeds: together they use every primitive.
judge_seeds=1,2,3
judge_cases=60

# Installs the packages named that this machine lacks, as root; as a
# normal user, names them and fails.
need() {
  local package missing=()
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages, to install as root: ${missing[*]}"
    return 1
  fi
  echo "installing: ${missing[*]}"
  $apt_updated || { apt_get update -qq && apt_updated=true; }
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

# autopkgtest will not start while dpkg's journal (/var/lib/dpkg/updates)
# holds entries not yet merged into its status file: what a dpkg run still
# going leaves there, such as one the machine starts at boot, or one that
# was stopped midway. dpkg --configure -a merges them once it gets dpkg's
# lock; this waits up to 10 minutes for it.
settle_dpkg() {
  local waited=0
  [ "$(id -u)" = 0 ] || return 0
  while [ -n "$(ls -A /var/lib/dpkg/updates)" ]; do
    DEBIAN_FRONTEND=noninteractive dpkg --configure -a >/dev/null 2>&1 && continue
    if ((waited >= 600)); then
      echo "dpkg's journal was not merged in 10 minutes: $(ls /var/lib/dpkg/updates)"
      return 1
    fi
    sleep 5
    waited=$((waited + 5))
  done
}

# The presets that file $1 runs or names ("--preset NAME"), one a line; the
# stages' loop words ($arch, win$bits) stand for the presets they loop over.
presets_in() {
  local name entry
  grep -o -- '--preset [a-z0-9"$]*' "$1" | sed 's/--preset //; s/"//g' | grep . |
    while read -r name; do
      case $name in
        \$arch) for entry in "${architectures[@]}"; do echo "${entry%% *}"; done ;;
        win\$bits) printf 'win32\nwin64\n' ;;
        *) echo "$name" ;;
      esac
    done | sort -u
}

# Every preset that CMakePresets.json defines is named in CONTRIBUTING and
# the other way round, and every preset that the stages run is defined.
stage_presets() {
  local defined undefined
  need python3
  defined=$(python3 -c '
import json
presets = json.load(open("CMakePresets.json"))
print("\n".join(sorted({p["name"] for kind, v in presets.items() if kind.endswith("Presets")
                        for p in v})))')
  if [ "$defined" != "$(presets_in CONTRIBUTING.md)" ]; then
    echo "CMakePresets.json and CONTRIBUTING name different presets:"
    diff <(echo "$defined") <(presets_in CONTRIBUTING.md) || true
    return 1
  fi
  undefined=$(comm -13 <(echo "$defined") <(presets_in .ci/stages.sh))
  if [ -n "$undefined" ]; then
    echo "CI runs presets that CMakePresets.json does not define: $undefined"
    return 1
  fi
  echo "presets: $(echo "$defined" | paste -sd' ')"
}

stage_readme() {
  need "${build_packages[@]}" "${test_packages[@]}"
  # Keep in step with the second command of the README.
  cmake -S . -B build && cmake --build build -j2 && ctest --test-dir build --output-on-failure -j2
}

# The kernel as the judge of the storage refusal (tests/judge/run): the
# fixed seeds on the README build's program, every primitive used; then
# one fresh seed, printed so that its cases can be run again, whose
# disagreements are reported for the next change and fail nothing. A
# refusal where nothing is shared is printed and counted (--losses-only);
# a loss fails.
stage_judge() {
  need "${build_packages[@]}" "${test_packages[@]}" gcc libc6-dev diffutils
  [ -x build/eqtail ] || { cmake -S . -B build && cmake --build build -j2 --target eqtail; }
  tests/judge/run build/eqtail --seed "$judge_seeds" --cases "$judge_cases" --losses-only \
    --every-primitive
  local fresh
  fresh=$(($(od -An -N3 -tu4 /dev/urandom) + 1000))
  echo "judge: fresh seed $fresh"
  tests/judge/run build/eqtail --seed "$fresh" --cases 40 --losses-only ||
    echo "judge: the fresh seed $fresh disagrees (not failed: a case for the next change)"
}

# The README's set-up line and its two commands, read from the README
# itself, run as written, as root, in a Debian 12 made from nothing
# (mmdebstrap --variant=apt bookworm) into which the tree is copied. Command
# 1 must print the example's values and command 2 end with every test
# passed. The chroot gets /proc, /sys and /dev as a container has them, in
# a mount namespace that takes them away with it.
# The sed patterns and the inner shell's words hold backquotes and
# dollars that are not this shell's expansions.
# shellcheck disable=SC2016
stage_fresh() {
  local root="$work/fresh" tree setup one two log="$work/fresh.log"
  if [ "$(id -u)" != 0 ]; then
    echo "skipped: a chroot needs root"
    return 0
  fi
  need mmdebstrap
  setup=$(sed -n '/^What the commands below need/,/^$/s/^`\(apt-get .*\)`$/\1/p' README.md)
  one=$(sed -n 's/^1\. [^`]*`\(.*\)`$/\1/p' README.md)
  two=$(sed -n 's/^2\. [^`]*`\(.*\)`$/\1/p' README.md)
  if [ -z "$setup" ] || [ -z "$one" ] || [ -z "$two" ]; then
    echo "the README's set-up line or commands were not found"
    return 1
  fi
  mmdebstrap --quiet --variant=apt --mode=root bookworm "$root"
  tree=$(git stash create 2>/dev/null || true)
  mkdir "$root/root/eqtail"
  git archive "${tree:-HEAD}" | tar -x -C "$root/root/eqtail"
  unshare -m bash -c '
    set -e
    mount --make-rprivate /
    mount -t proc proc "$0/proc"
    mount -t sysfs sysfs "$0/sys"
    mount --bind /dev "$0/dev"
    mount --bind /dev/pts "$0/dev/pts"
    exec chroot "$0" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      bash -c "cd /root/eqtail && set -x && $1 && $2 && $3" </dev/null' \
    "$root" "$setup" "$one" "$two" >"$log" 2>&1 || { tail -n 200 "$log"; return 1; }
  printf 'example.org\n8080\n2\n\n' | cmp - <(tr -d '\r' <"$root/root/eqtail/build/settings.values")
  grep -E '^100% tests passed, 0 tests failed out of [0-9]+$' "$log"
  grep -E 'Total Test time' "$log"
}

# The normal user that CI runs builds and tests as, where it runs as root.
ci_user=eqtail-ci
make_ci_user() {
  id "$ci_user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin "$ci_user"
  # The user reaches the copies it owns in the run's own folder.
  chmod 711 "$work"
}

# Runs the commands of shell text $1 as the CI user in folder $2, which it
# owns, with that folder as its home.
as_ci_user() {
  chown -R "$ci_user:" "$2"
  runuser -u "$ci_user" -- env HOME="$2" bash -c "cd \"\$0\" && $1" "$2"
}

# The README's test command as a user without root, in a copy of the
# checkout that user owns: what needs root skips with its reason, and
# everything else must pass as it does for root.
stage_user() {
  local copy="$work/user" tree
  need "${build_packages[@]}" "${test_packages[@]}"
  if [ "$(id -u)" != 0 ]; then
    echo "run by a normal user already: the readme stage was this stage"
    return 0
  fi
  make_ci_user
  tree=$(git stash create 2>/dev/null || true)
  mkdir -p "$copy"
  git archive "${tree:-HEAD}" | tar -x -C "$copy"
  as_ci_user 'cmake -S . -B build && cmake --build build -j2 &&
    ctest --test-dir build --output-on-failure -j2' "$copy"
}

# Runs "$@" where GoogleTest cannot be found: in a mount namespace of its
# own, GoogleTest's headers, libraries and CMake files are hidden, and the
# machine's own stay as they are.
without_gtest() {
  # shellcheck disable=SC2016  # the inner shell's words
  unshare -m bash -c '
    mount --make-rprivate /
    for hidden in /usr/include/gtest /usr/include/gmock /usr/src/googletest \
      /usr/src/gtest /usr/src/gmock /usr/lib/*/cmake/GTest; do
      if [ -d "$hidden" ]; then mount -t tmpfs none "$hidden"; fi
    done
    for hidden in /usr/lib/*/libgtest* /usr/lib/*/libgmock*; do
      if [ -e "$hidden" ]; then mount --bind /dev/null "$hidden"; fi
    done
    exec "$@"' _ "$@"
}

stage_asan() {
  need "${build_packages[@]}" "${test_packages[@]}"
  cmake --workflow --preset asan
}

stage_valgrind() {
  need "${build_packages[@]}" "${test_packages[@]}" valgrind
  cmake --workflow --preset valgrind
  tests/valgrind.sh build-valgrind
}

stage_fuzz() {
  need "${build_packages[@]}" clang libclang-rt-14-dev
  cmake --workflow --preset fuzz
  tests/fuzz/run.sh 20 build-fuzz
}

# The host's end-to-end tests, which the Windows and architecture stages
# run against other programs.
host_e2e_tests() {
  [ -x build/tests/eqtail_e2e_tests ] ||
    { cmake --preset default && cmake --build --preset default --target eqtail_e2e_tests; }
}

# Prints the end-to-end tests' counts and their reasons for skipping, from
# the gtest output in the files named (one for each shard of a run).
e2e_summary() {
  local passed skipped reasons
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$@" | awk '{ n += $1 } END { print n + 0 }')
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?[.,].*/\1/p' "$@" | awk '{ n += $1 } END { print n + 0 }')
  reasons=$(awk '/: Skipped$/ { getline; print }' "$@" | sort -u | paste -sd';' | sed 's/;/; /g')
  printf 'end-to-end %s passed, %s skipped%s' "$passed" "$skipped" "${reasons:+ ($reasons)}"
}

# Registers qemu-i386 for 32-bit x86 ELF programs with binfmt_misc, mounting
# the file system where it is not; or says in $why32 why that cannot be.
# The entry's F flag opens the emulator now, so it serves every process.
register_i386_emulator() {
  if [ "$(id -u)" != 0 ]; then why32="binfmt_misc needs root"; return 1; fi
  if ! [ -x /usr/bin/qemu-i386 ]; then why32="no /usr/bin/qemu-i386"; return 1; fi
  if ! [ -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
      { why32="binfmt_misc cannot be mounted here"; return 1; }
    binfmt_mounted=true
  fi
  printf ':%s:M::%s:%s:/usr/bin/qemu-i386:F' "$binfmt_entry" \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
    '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' \
    2>/dev/null >"$binfmt/register" || { why32="binfmt_misc refuses the entry"; return 1; }
  binfmt_registered=true
  "$work/probe32" 2>/dev/null || { why32="a 32-bit program does not run under qemu-i386 either"; return 1; }
}

stage_windows() {
  local bits version triplet entry launcher windows_started shards shard environment how logs pids
  local failed pid
  need "${build_packages[@]}" "${test_packages[@]}" dpkg-dev g++-mingw-w64-i686 \
    g++-mingw-w64-x86-64 g++-i686-linux-gnu strip-nondeterminism wine wine64 qemu-user
  host_e2e_tests
  version=$(dpkg-parsechangelog -SVersion)
  for bits in 32 64; do
    cmake --workflow --preset "win$bits"
    # The ZIP holds its files at its root, the texts with CR LF line ends.
    python3 - "build-win$bits/eqtail-$version-win$bits.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(z.namelist())
    print(sys.argv[1], names)
    assert names == ["LICENSE.txt", "MANUAL.txt", "README.txt", "eqtail.exe"], names
    for name in names[:3]:
        text = z.read(name)
        assert text.count(b"\r\n") == text.count(b"\n") > 0, name
        assert b"\x08" not in text and b"@EQTAIL_" not in text, name
    # The manual is the one for Windows: nothing of Linux alone.
    manual = z.read("MANUAL.txt")
    for word in (b"/dev/", b"ulimit", b"Ctrl-D", b"On Linux"):
        assert word not in manual, word
EOF
    # The version resource says the one version.
    triplet=$([ "$bits" = 32 ] && echo i686 || echo x86_64)-w64-mingw32
    "$triplet-windres" -i "build-win$bits/eqtail.exe" -O rc |
      grep -q "VALUE \"ProductVersion\", \"$version\"" ||
      { echo "build-win$bits/eqtail.exe: no version resource for $version"; return 1; }
    # The program names its tree as text too.
    grep -a -q "eqtail version $version" "build-win$bits/eqtail.exe" ||
      { echo "build-win$bits/eqtail.exe: no version text for $version"; return 1; }
  done
  export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  windows_programs=("64 /usr/lib/wine/wine64")
  # The 32-bit program is the one users get. It runs where the kernel runs
  # 32-bit code; where it does not, binfmt_misc hands every 32-bit program to
  # qemu-i386 for the length of this run, and 32-bit Wine runs under the
  # emulator. Probe once: a tiny static 32-bit Linux program first (without
  # it, 32-bit Wine cannot run either), then, with Wine's 32-bit half
  # installed, a tiny 32-bit Windows program under Wine.
  printf 'int main(void) { return 0; }\n' >"$work/probe.c"
  i686-linux-gnu-gcc -static -o "$work/probe32" "$work/probe.c"
  i686-w64-mingw32-gcc -o "$work/probe32.exe" "$work/probe.c"
  how32="" why32="" wine32_environment=()
  # qemu-i386 7.2 searches its guest address space page by page for every
  # mapping that cannot go where it was asked, and Wine's start-up asks for
  # tens of thousands: a minute a start in a 4 GiB space. A 32-bit Windows
  # program has 2 GiB of it; in 2 GiB and 64 MiB a start takes seconds.
  emulated_wine32=(QEMU_RESERVED_VA=0x84000000)
  if "$work/probe32" 2>/dev/null; then
    how32=native
    if grep -qs '^interpreter .*qemu-i386' "$binfmt"/*; then
      how32="qemu-i386 through binfmt_misc, registered before this run"
      wine32_environment=("${emulated_wine32[@]}")
    fi
  elif register_i386_emulator; then
    how32="qemu-i386 through binfmt_misc"
    wine32_environment=("${emulated_wine32[@]}")
  else
    echo "32-bit Windows program: not run, this machine's kernel runs no 32-bit code, and $why32"
  fi
  if [ -n "$how32" ]; then
    # Wine's 32-bit half is an i386 package: the one foreign architecture
    # this stage adds, and only where it runs the 32-bit program.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
      apt_updated=false
    fi
    need wine32:i386
  fi
  # One prefix for both programs, made once Wine's 32-bit half is in place.
  # wineboot leaves work that goes on after it returns: wait for all of it,
  # then keep one server for the whole stage, so that no test's program
  # starts while a server is still setting up the prefix or going away.
  env "${wine32_environment[@]}" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  /usr/lib/wine/wineserver -p
  if [ -n "$how32" ]; then
    if env "${wine32_environment[@]}" /usr/lib/wine/wine "$work/probe32.exe" >/dev/null 2>&1; then
      windows_programs+=("32 /usr/lib/wine/wine")
    else
      echo "32-bit Windows program: not run, 32-bit Wine does not start programs here ($how32)"
    fi
  fi
  for entry in "${windows_programs[@]}"; do
    read -r bits launcher <<<"$entry"
    windows_started=$SECONDS
    # Under the emulator every start of the program costs seconds: there the
    # tests run in two shards side by side.
    shards=1 environment=() how=""
    if [ "$bits" = 32 ]; then
      environment=("${wine32_environment[@]}") how=" ($how32)"
      ((${#wine32_environment[@]} == 0)) || shards=2
    fi
    logs=() pids=()
    for ((shard = 0; shard < shards; shard++)); do
      logs+=("$work/wine$bits-$shard.log")
      env "${environment[@]}" GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
        EQTAIL_PROGRAM="$PWD/build-win$bits/eqtail.exe" EQTAIL_LAUNCHER="$launcher" \
        build/tests/eqtail_e2e_tests --gtest_brief=1 >"${logs[-1]}" 2>&1 &
      pids+=($!)
    done
    failed=false
    for pid in "${pids[@]}"; do wait "$pid" || failed=true; done
    if $failed; then
      cat "${logs[@]}"
      exit 1
    fi
    echo "$bits-bit Windows program under Wine$how: passed in $((SECONDS - windows_started)) s," \
      "$(e2e_summary "${logs[@]}")"
  done
  /usr/lib/wine/wineserver -k || true

}

stage_architectures() {
  local entry arch triplet qemu arch_started gconv unit_log e2e_log unit cross=()
  for entry in "${architectures[@]}"; do
    read -r arch triplet _ <<<"$entry"
    cross+=("g++-$triplet")
    # The target's own C library package, for its character-set modules:
    # the one stage that adds foreign architectures.
    if [ "$(id -u)" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
      apt_updated=false
    fi
  done
  need "${build_packages[@]}" "${test_packages[@]}" "${cross[@]}" qemu-user
  $apt_updated || { apt_get update -qq && apt_updated=true; }
  host_e2e_tests
  # Unit tests built for the target and run under its emulator; the native
  # end-to-end tests run the target's program under the emulator, with the
  # character-set modules of the target's own C library (taken from its libc6
  # package without installing it, which multiarch would allow only in the
  # very version of the machine's own C library).
  for entry in "${architectures[@]}"; do
    read -r arch triplet qemu <<<"$entry"
    arch_started=$SECONDS
    gconv=""
    if (cd "$work" && apt-get download -qq "libc6:$arch" >/dev/null 2>&1); then
      dpkg-deb -x "$work"/libc6_*_"$arch".deb "$work/libc6-$arch"
      gconv=$(find "$work/libc6-$arch" -type d -name gconv | head -n 1)
    fi
    unit_log="$work/$arch-unit.log" e2e_log="$work/$arch-e2e.log"
    cmake --workflow --preset "$arch" >"$unit_log" 2>&1 || { tail -n 200 "$unit_log"; exit 1; }
    GCONV_PATH="$gconv" EQTAIL_PROGRAM="$PWD/build-$arch/eqtail" EQTAIL_LAUNCHER="qemu-$qemu" \
      build/tests/eqtail_e2e_tests --gtest_brief=1 >"$e2e_log" 2>&1 ||
      { cat "$e2e_log"; exit 1; }
    unit=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\)/\1/p' "$unit_log")
    echo "$arch: passed in $((SECONDS - arch_started)) s: unit ${unit:-?} passed; $(e2e_summary "$e2e_log")"
  done
}

stage_debian() {
  local version arch tree build debian_started artefacts artefact pairs pair one other bits
  # Each artefact is built twice from the same commit: in different folders,
  # minutes apart, under another umask, locale and time zone. Both Debian
  # builds are full ones (source and binary, every test run by
  # dh_auto_test): the first as a normal user, as a build daemon builds,
  # the second as root. A third builds the nocheck profile, through
  # debian/rules alone, where GoogleTest cannot be found.
  need "${build_packages[@]}" "${test_packages[@]}" dpkg-dev debhelper lintian autopkgtest \
    diffoscope-minimal strip-nondeterminism blhc g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
    groff-base
  apt_get build-dep -y -qq ./ >/dev/null
  version=$(dpkg-parsechangelog -SVersion)
  arch=$(dpkg --print-architecture)
  tree=$(git stash create 2>/dev/null || true)
  for build in first second third; do
    mkdir -p "$work/$build/eqtail-$version"
    git archive "${tree:-HEAD}" | tar -x -C "$work/$build/eqtail-$version"
  done
  debian_started=$SECONDS
  # The package build, as root, leaves the machine's loop devices and mounts
  # as they were.
  host_state() { losetup -a | sort; sort /proc/self/mounts; }
  host_state >"$work/host.before"
  if [ "$(id -u)" = 0 ]; then
    make_ci_user
    as_ci_user 'cd "eqtail-'"$version"'" && dpkg-buildpackage -us -uc' "$work/first" \
      >"$work/first.log" 2>&1 || { tail -n 100 "$work/first.log"; exit 1; }
    chown -R root: "$work/first"
  else
    (cd "$work/first/eqtail-$version" && dpkg-buildpackage -us -uc) >"$work/first.log" 2>&1 ||
      { tail -n 100 "$work/first.log"; exit 1; }
  fi
  host_state >"$work/host.after"
  diff "$work/host.before" "$work/host.after" ||
    { echo "the package build changed the machine's loop devices or mounts"; exit 1; }
  grep -m 1 -- '-c .*/src/run/main.cpp' "$work/first.log"
  # Every compiler and linker call took Debian's hardening flags.
  blhc --all "$work/first.log"
  # Standards-Version, tags and all: no error and no warning.
  lintian -I --pedantic --fail-on error,warning "$work/first/eqtail_${version}_${arch}.changes"
  # The installed package against its own tests; then it is removed again.
  settle_dpkg
  autopkgtest "$work/first/eqtail_${version}_${arch}.deb" "$work/first/eqtail-$version/" -- null \
    >"$work/autopkgtest.log" 2>&1 || { cat "$work/autopkgtest.log"; exit 1; }
  sed -n '/@@@@ summary/,/^autopkgtest/p' "$work/autopkgtest.log" | grep -v '^autopkgtest'
  dpkg --purge eqtail >/dev/null
  # The nocheck profile alone, as a build tool that calls debian/rules
  # passes it: neither the tests nor GoogleTest are needed.
  (
    cd "$work/third/eqtail-$version" || exit 1
    without_gtest env -u DEB_BUILD_OPTIONS DEB_BUILD_PROFILES=nocheck debian/rules binary \
      >"$work/third.log" 2>&1 || { tail -n 100 "$work/third.log"; exit 1; }
  )
  echo "nocheck profile without GoogleTest: built" "$work"/third/*.deb
  (
    umask 002
    export LC_ALL=C.UTF-8 TZ=Asia/Tokyo
    cd "$work/second/eqtail-$version" || exit 1
    dpkg-buildpackage -us -uc >"$work/second.log" 2>&1 || { tail -n 100 "$work/second.log"; exit 1; }
    # As the README builds them, with nothing set beforehand.
    unset SOURCE_DATE_EPOCH
    for bits in 32 64; do cmake --workflow --preset "win$bits" >/dev/null; done
  )
  artefacts=("eqtail_$version.dsc" "eqtail_$version.tar.xz" "eqtail_${version}_$arch.deb"
    "eqtail-dbgsym_${version}_$arch.deb")
  pairs=()
  for artefact in "${artefacts[@]}"; do
    pairs+=("$work/first/$artefact $work/second/$artefact")
  done
  for bits in 32 64; do
    # The Windows stage's builds, or where it has not run, one made here.
    [ -f "build-win$bits/eqtail-$version-win$bits.zip" ] ||
      cmake --workflow --preset "win$bits" >/dev/null
    for artefact in eqtail.exe "eqtail-$version-win$bits.zip"; do
      pairs+=("build-win$bits/$artefact $work/second/eqtail-$version/build-win$bits/$artefact")
    done
  done
  for pair in "${pairs[@]}"; do
    read -r one other <<<"$pair"
    if ! cmp "$one" "$other"; then
      diffoscope "$one" "$other" || true
      exit 1
    fi
    echo "identical: $(sha256sum "$one" | cut -c 1-64)  ${one#"$work"/first/}"
  done
  echo "Debian package and reproducible builds: passed in $((SECONDS - debian_started)) s"

}

# Every C and C++ file as clang-format (.clang-format) would write it.
stage_format() {
  need clang-format git
  git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

stage_shellcheck() {
  need shellcheck
  shellcheck -x .ci/run .ci/stages.sh tests/shell_test.sh tests/valgrind.sh tests/fuzz/run.sh \
    bench/run.sh bench/mounts.sh debian/tests/installed debian/tests/privileged
}

stage_tidy() {
  need "${build_packages[@]}" clang clang-tidy
  cmake --workflow --preset tidy
  clang-tidy -p build-tidy --quiet src/*/*.cpp src/platform/posix/*.cpp src/platform/posix/storage/*.cpp
}
