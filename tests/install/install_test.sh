#!/usr/bin/env bash
# install_test.sh BUILD "PROGRAM..."
set -euo pipefail
build=$1
programs=$2
prefix=$(mktemp -d /tmp/velmora-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for p in $programs; do
  [ -x "$prefix/bin/$p" ] || fail "$p is not installed in $prefix/bin"
done
[ -f "$prefix/lib/velmora/libsonvert.so" ] || fail "libsonvert.so is not in $prefix/lib/velmora"
[ -d "$prefix/bin/templates" ] || fail "the menu templates are not beside the programs"
[ -f "$prefix/bin/velmora-comskip.ini" ] || fail "the commercial detector's settings are not beside the programs"

# The installed window finds its helpers and engines inside the prefix,
# whatever the build directory holds.
report=$(cd / && "$prefix/bin/velmora" --check-install) || true
echo "$report"
for p in $programs libsonvert.so templates; do
  case $p in velmora|velmora-cli) continue ;; esac
  grep -q "^$p: $prefix/" <<<"$report" || fail "the installed velmora does not find $p in $prefix"
done

# velmora-cli starts the installed DVD builder beside it.
(cd / && "$prefix/bin/velmora-cli" dvd --help) | grep -q -- "--template" || fail "velmora-cli dvd does not start velmora-dvd"

page="$prefix/share/man/man1/velmora-cli.1"
[ -f "$page" ] || fail "no man page"
text=$(MANWIDTH=80 MANPAGER=cat man -l "$page" 2>&1)
grep -q "velmora-cli - turn TiVo recordings" <<<"$text" || fail "man -l does not render the page: $text"
grep -q -- "--output-dir" <<<"$text" || fail "the man page lacks the options of --help"
[ -z "$(man -l "$page" 2>&1 >/dev/null | grep -i warning || true)" ] || fail "man warns about the page"

desktop="$prefix/share/applications/velmora.desktop"
grep -q "^Exec=velmora$" "$desktop" || fail "no desktop entry"
grep -q "^Icon=velmora$" "$desktop" || fail "the desktop entry has no icon"
[ -f "$prefix/share/icons/hicolor/scalable/apps/velmora.svg" ] || fail "no icon"
[ -f "$prefix/share/doc/velmora/README.md" ] || fail "no README where Help finds it"
echo "installed and found: $programs"
