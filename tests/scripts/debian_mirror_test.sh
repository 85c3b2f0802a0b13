#!/usr/bin/env bash
# scripts/debian-mirror against apt configurations made here: deb822 and
# one-line sources, comments inside a stanza, disabled stanzas, suites of the
# release that are not the release itself, the override, and no source.
set -uo pipefail
finder=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Points apt at sources list $1 (may be absent) and parts folder $2.
configure() {
  mkdir -p "$2"
  printf 'Dir::Etc::SourceList "%s";\nDir::Etc::SourceParts "%s";\n' "$1" "$2" >"$work/apt.conf"
}

expect() {
  local name=$1 want=$2 got status
  got=$(APT_CONFIG=$work/apt.conf ORV_DEBIAN_MIRROR=${override:-} "$finder" 2>"$work/stderr")
  status=$?
  if [ "$want" = FAIL ]; then
    if [ "$status" = 0 ] || ! grep -q ORV_DEBIAN_MIRROR "$work/stderr"; then
      echo "FAILED $name: wanted an error naming ORV_DEBIAN_MIRROR, got status $status, '$got'"
      failures=$((failures + 1))
    fi
  elif [ "$status" != 0 ] || [ "$got" != "$want" ]; then
    echo "FAILED $name: wanted '$want', got status $status, '$got' ($(cat "$work/stderr"))"
    failures=$((failures + 1))
  fi
}

case_dir() { rm -rf "$work/$1"; mkdir -p "$work/$1/parts"; printf '%s\n' "$work/$1"; }

d=$(case_dir deb822)
cat >"$d/parts/debian.sources" <<'SRC'
Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main

Types: deb
# an old snapshot of the same archive
URIs: http://archive.example/debian/ http://second.example/debian
Suites: bookworm bookworm-updates
Components: main
SRC
configure "$d/none.list" "$d/parts/"
expect "deb822, the release's own stanza after a comment" http://archive.example/debian

d=$(case_dir disabled)
cat >"$d/parts/a.sources" <<'SRC'
Enabled: no
Types: deb
URIs: http://off.example/debian
Suites: bookworm

Types: deb-src deb
URIs: http://on.example/debian
Suites: bookworm
SRC
configure "$d/none.list" "$d/parts/"
expect "a disabled stanza is passed over" http://on.example/debian

d=$(case_dir classic)
cat >"$d/sources.list" <<'SRC'
# deb http://commented.example/debian bookworm main
deb http://updates.example/debian bookworm-updates main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://classic.example/debian bookworm main contrib
SRC
configure "$d/sources.list" "$d/parts/"
expect "one-line list with options" http://classic.example/debian

d=$(case_dir other)
printf 'deb http://other.example/ubuntu jammy main\n' >"$d/parts/other.list"
printf 'deb http://parts.example/debian bookworm main\n' >"$d/parts/z.list"
printf 'deb http://ignored.example/debian bookworm main\n' >"$d/parts/z.list.disabled"
configure "$d/none.list" "$d/parts/"
expect "a later file of the parts folder" http://parts.example/debian

d=$(case_dir nothing)
printf 'deb http://other.example/ubuntu jammy main\n' >"$d/sources.list"
configure "$d/sources.list" "$d/parts/"
expect "no source of the release" FAIL
override=http://override.example/debian expect "the override wins" http://override.example/debian

if [ "$failures" = 0 ]; then echo "debian-mirror: all cases passed"; fi
exit $((failures > 0))
