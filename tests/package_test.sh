#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a built tree, unpacks it into a temporary root and checks what a
# user would get from installing it: what Debian's lintian finds in it, hardened programs that run
# from where they are installed, manual pages, licence and changelog, valid menu and software-centre
# data, control fields.
# Usage: tests/package_test.sh BUILD_DIR VERSION CXX_COMPILER
set -euo pipefail

build_dir=$(realpath "$1")
version=$2
compiler=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

# The programs are started headless, whatever session the test was started from, with a runtime
# folder of their own.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

failures=()
fail() {
  echo "package test: FAILED: $*" >&2
  failures+=("$*")
}

echo "package test: building the package"
if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "package test: cpack failed (were the programs built first?)" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/package/kelt-setup_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  echo "package test: expected $(basename "$deb"), cpack made:" >&2
  ls "$work/package" >&2
  exit 1
fi
dpkg-deb -x "$deb" "$root"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelt-setup ] || fail "Package is '$(field Package)', not kelt-setup"
[ "$(field Version)" = "$version" ] \
  || fail "Version is '$(field Version)', not the project's $version"
depends=",$(field Depends | tr -d ' '),"
for dependency in fonts-wine libqt6core6 libqt6widgets6 libqt6serialport6; do
  [[ $depends =~ ,${dependency}[,\(] ]] || fail "Depends lacks $dependency: $(field Depends)"
done
[[ ",$(field Recommends | tr -d ' ')," =~ ,qt6-wayland[,\(] ]] \
  || fail "Recommends lacks qt6-wayland: '$(field Recommends)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] \
  || fail "Maintainer is not 'Name <address>': '$(field Maintainer)'"
description=$(field Description)
summary=$(head -n 1 <<<"$description")
[ -n "$summary" ] || fail "Description has no summary line"
[ "$(wc -l <<<"$description")" -ge 2 ] \
  || fail "Description has no long description below its summary"
[ -n "$(field Section)" ] || fail "Section is not set"

# Debian's own checks of a package, pedantic ones included: errors and warnings fail the test,
# the rest is shown.
lintian_status=0
lintian_report=$(cd "$work" && lintian --fail-on error,warning -EvIL +pedantic "$deb" 2>&1) || lintian_status=$?
case $lintian_status in
  0) ! grep -qE '^[A-Z]: kelt-setup' <<<"$lintian_report" || echo "package test: lintian: $lintian_report" ;;
  1) fail "lintian found errors or warnings: $lintian_report" ;;
  *) fail "lintian did not run ($lintian_status): $lintian_report" ;;
esac

# Hardened programs. Control-flow protection shows in a program only when every object linked into
# it has it, the C library's start files included; Debian 12's have not, so there it is checked
# in the compiler flags below only.
hardening_options=()
for start_file in Scrt1.o crti.o crtn.o; do
  if ! readelf -n "$("$compiler" -print-file-name="$start_file")" | grep -q 'x86 feature: IBT, SHSTK'; then
    hardening_options=(--nocfprotection)
  fi
done
if ! report=$(hardening-check "${hardening_options[@]}" "$root/usr/bin/kelt-setup" "$root/usr/bin/kelt-setup-demo" 2>&1); then
  fail "hardening-check: $report"
fi
# Stack-clash protection leaves no mark that hardening-check can find in every program, and
# control-flow protection none where the start files lack it: the compiler records its flags for
# each compilation unit in the built programs' debug information.
compiler_flags=(-fstack-protector-strong -fstack-clash-protection)
[ "$arch" != amd64 ] || compiler_flags+=(-fcf-protection)
for program in kelt-setup kelt-setup-demo; do
  producers=$(readelf --debug-dump=info "$build_dir/$program" | grep -E 'DW_AT_producer.*GNU C\+\+' || true)
  [ -n "$producers" ] || fail "$program has no debug information that names its compiler flags"
  for flag in "${compiler_flags[@]}"; do
    lacking=$(grep -cv -- " $flag" <<<"$producers" || true)
    [ "$lacking" -eq 0 ] || fail "$program: $lacking compilation unit(s) built without $flag"
  done
  ! readelf -S --wide "$root/usr/bin/$program" | grep -qE ' \.comment( |$)' \
    || fail "/usr/bin/$program keeps its .comment section"
done

# Licence and changelog where Debian keeps them.
doc=$root/usr/share/doc/kelt-setup
[ "$(head -n 1 "$doc/copyright" 2>/dev/null)" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
  || fail "/usr/share/doc/kelt-setup/copyright is missing or not machine-readable"
changelog_version=$(zcat "$doc/changelog.gz" 2>/dev/null | dpkg-parsechangelog -l - -S Version 2>&1) \
  || fail "/usr/share/doc/kelt-setup/changelog.gz is missing or unreadable: $changelog_version"
[ "$changelog_version" = "$version" ] \
  || fail "the changelog's newest entry is for '$changelog_version', not $version"

# Menu entries: valid, starting a program and showing an icon that the package installs.
desktop_files=("$root"/usr/share/applications/*.desktop)
[ -e "${desktop_files[0]}" ] || fail "no desktop entry in /usr/share/applications"
main_entry=false
for desktop_file in "${desktop_files[@]}"; do
  [ -e "$desktop_file" ] || continue
  name=$(basename "$desktop_file")
  # Its hints count too: the entries are meant to pass without any.
  if ! report=$(desktop-file-validate "$desktop_file" 2>&1) || [ -n "$report" ]; then
    fail "desktop-file-validate on $name: $report"
  fi
  exec_line=$(sed -n 's/^Exec=//p' "$desktop_file")
  program=${exec_line%% *}
  [ -x "$root/usr/bin/$program" ] \
    || fail "$name starts '$program', which is not installed in /usr/bin"
  [ "$program" != kelt-setup ] || main_entry=true
  icon=$(sed -n 's/^Icon=//p' "$desktop_file")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] \
    || fail "$name shows icon '$icon', which is not installed as a scalable hicolor icon"
done
$main_entry || fail "no desktop entry starts kelt-setup"

# The AppStream data, together with the desktop entries it names.
[ -n "$(find "$root/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null)" ] \
  || fail "no AppStream metainfo file in /usr/share/metainfo"
report=$(appstreamcli validate-tree --no-net --strict "$root" 2>&1) \
  || fail "appstreamcli validate-tree: $report"
grep -qF "<release version=\"$version\"" "$root"/usr/share/metainfo/*.metainfo.xml 2>/dev/null \
  || fail "the AppStream metainfo names no release $version"
grep -qF "<project_license>GPL-3.0-or-later</project_license>" "$root"/usr/share/metainfo/*.metainfo.xml 2>/dev/null \
  || fail "the AppStream metainfo does not name the licence GPL-3.0-or-later"

# The installed programs run on the system's libraries, never on paths of the machine they were
# built on.
for program in kelt-setup kelt-setup-demo; do
  binary=$root/usr/bin/$program
  [ -x "$binary" ] || { fail "/usr/bin/$program is not installed"; continue; }
  search_path=$(readelf -d "$binary" \
    | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p' | tr '\n' :)
  IFS=: read -ra entries <<<"$search_path"
  for entry in "${entries[@]}"; do
    [[ $entry != /* ]] || fail "/usr/bin/$program searches its libraries in $entry"
  done
done

# The programs as installed. What they print on standard output is checked; their diagnostics
# are only shown when a check fails.
run() {
  local status=0
  (cd "$work" && timeout --kill-after=10 "$@") >"$work/stdout" 2>"$work/stderr" || status=$?
  output=$(cat "$work/stdout")
  diagnostics=$(cat "$work/stderr")
  return $status
}
# How a failed run ended, in words: timeout ends a program with 124, or with 137 when it has to
# kill it.
ending() {
  case $1 in
    124 | 137) echo "did not end within its time limit" ;;
    *) echo "ended with status $1" ;;
  esac
}
if run 60 "$root/usr/bin/kelt-setup" --version; then
  [ "$(head -n 1 <<<"$output")" = "kelt-setup $version" ] \
    || fail "kelt-setup --version printed '$output', expected 'kelt-setup $version'"
else
  fail "kelt-setup --version $(ending $?): $output $diagnostics"
fi

# The installed program opens its window from the module it loads, and ends cleanly when told to.
status=0
run 60 timeout --preserve-status -s TERM 3 "$root/usr/bin/kelt-setup" || status=$?
[ $status -eq 143 ] || fail "kelt-setup did not open its window and end on SIGTERM ($(ending $status)): $diagnostics"

# A manual page for each program that renders without a warning and names every option that the
# program's --help lists, and every option of each of kelt-setup's commands.
for program in kelt-setup kelt-setup-demo; do
  page=$root/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || { fail "no manual page /usr/share/man/man1/$program.1.gz"; continue; }
  if ! run 60 "$root/usr/bin/$program" --help; then
    fail "$program --help $(ending $?): $output $diagnostics"
    continue
  fi
  options=$(sed -nE 's/^  (-[^ ].*)$/\1/p' <<<"$output" | sed -E 's/  .*//; s/ <[^>]*>//g; s/, /\n/g')
  [ -n "$options" ] || fail "$program --help lists no options: $output"
  rendered=$(LC_ALL=C MANWIDTH=80 man --warnings --nh --nj -l "$page" 2>"$work/man-warnings") \
    || fail "man cannot render $program.1: $(cat "$work/man-warnings")"
  [ ! -s "$work/man-warnings" ] || fail "man warns about $program.1: $(cat "$work/man-warnings")"
  if [ "$program" = kelt-setup ]; then
    for command in read backup restore set show; do
      run 60 "$root/usr/bin/kelt-setup" "$command" --help || fail "kelt-setup $command --help $(ending $?)"
      options+=$'\n'$(sed -nE 's/^  (-[^ ].*)$/\1/p' <<<"$output" | sed -E 's/  .*//; s/ <[^>]*>//g; s/, /\n/g')
      grep -qE -- "(^|[^-[:alnum:]])$command([^-[:alnum:]]|$)" <<<"$rendered" \
        || fail "the manual page of kelt-setup does not name the command $command"
    done
  fi
  while read -r option; do
    grep -qE -- "(^|[^-[:alnum:]])$option([^-[:alnum:]]|$)" <<<"$rendered" \
      || fail "the manual page of $program does not name $option, which --help lists"
  done <<<"$options"
done

mkdir "$work/tour"
if run 180 "$root/usr/bin/kelt-setup-demo" --tour "$work/tour"; then
  grep -q "gyro found" <<<"$output" \
    || fail "kelt-setup-demo --tour did not say 'gyro found': $output $diagnostics"
else
  fail "kelt-setup-demo --tour $(ending $?): $output $diagnostics"
fi

if [ ${#failures[@]} -gt 0 ]; then
  echo "package test: ${#failures[@]} check(s) failed" >&2
  exit 1
fi
echo "package test: $(basename "$deb") passed every check"
