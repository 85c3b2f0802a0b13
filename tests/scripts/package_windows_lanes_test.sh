#!/usr/bin/env bash
# scripts/package-windows's lane runner with stand-in recipes in place of
# the real packages: a recipe whose configure fails before a copy that
# succeeds, one whose last step fails, one that installs nothing, a source
# with Debian's changes but no copyright file, one built as released without
# a licence, and sound ones. Then the stamp keys: what a package is built
# against, and the toolchain file, are part of its key. Last, a package
# that Debian 12 lacks is named.
# The settings and stand-ins below are read by the sourced script:
# shellcheck disable=SC2034,SC2154,SC2317 source-path=SCRIPTDIR
# shellcheck source=package_windows_sourced.sh
. "$(dirname "$0")/package_windows_sourced.sh" "$1"

cat >"$work/recipes.sh" <<'RECIPES'
# Stand-in sources: Debian's changes with a copyright file; none for
# "uncopyrighted"; the released sources alone, without Debian's changes,
# for "released" and "unlicensed".
unpack_source() {
  local dir=$cache/build/$1-$2
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "licence of $1" >"$dir/COPYING"
  case $1 in
    released | unlicensed) ;;
    uncopyrighted) mkdir "$dir/debian" ;;
    *) mkdir "$dir/debian" && echo "copyright of $1" >"$dir/debian/copyright" ;;
  esac
  printf '%s\n' "$dir"
}
installs() { mkdir -p "$prefix/lib" && echo "$1" >"$prefix/lib/lib$1.a"; }
build_sound() { installs sound; }
build_dependent() { installs dependent; }
build_uncopyrighted() { installs uncopyrighted; }
# ./configure fails; the build goes on to a copy that succeeds.
build_middle() {
  (cd "$1" && false && echo never)
  installs middle
  cp "$1/debian/copyright" "$prefix/licenses/middle.extra"
}
build_last() { installs last; false; }
build_nothing() { :; }
build_extra() { false; }
build_released() { installs released && cp "$1/COPYING" "$prefix/licenses/released.COPYING"; }
build_unlicensed() { installs unlicensed; }
RECIPES
# shellcheck source=/dev/null
. "$work/recipes.sh"
recipe_files+=("$work/recipes.sh")

outputs=([sound]=lib/libsound.a [dependent]=lib/libdependent.a [middle]=lib/libmiddle.a
  [last]=lib/liblast.a [nothing]=lib/libnothing.a [uncopyrighted]=lib/libuncopyrighted.a
  [released]=lib/libreleased.a [unlicensed]=lib/libunlicensed.a [extra]=lib/libextra.a)
links=([dependent]=sound)
# "extra" may fail: its lane goes on.
optional_deps=(extra)
lanes=("middle sound" "last" "extra dependent" "nothing" "uncopyrighted" "released" "unlicensed")
for pkg in sound dependent middle last nothing uncopyrighted released unlicensed extra; do
  versions["$pkg"]=1.0-1
done
# A stamp of an earlier build must not survive a failed one; nor does the
# record of a failure from when the package was optional pass it over now
# that it is not.
mkdir -p "$cache/stamps"
echo "0.9-1 0123456789abcdef" >"$cache/stamps/last"
stamp_key last >"$cache/stamps/last.failed"

build_lanes 2>"$work/stderr"
status=$?
[ "$status" != 0 ] || fail "the run returned 0 with failing recipes"
for pkg in middle last nothing uncopyrighted unlicensed; do
  [ ! -e "$cache/stamps/$pkg" ] || fail "$pkg failed but is stamped: $(cat "$cache/stamps/$pkg")"
  grep -q "building $pkg failed" "$work/stderr" || fail "no failure reported for $pkg"
done
# "sound" ran after "middle" failed in its lane, so it was never built;
# "dependent" and "released" stand alone in theirs.
[ ! -e "$cache/stamps/sound" ] || fail "sound was built after middle failed before it in its lane"
for pkg in dependent released; do
  if [ "$(cat "$cache/stamps/$pkg" 2>/dev/null)" != "$(stamp_key "$pkg")" ]; then
    fail "the sound package $pkg's stamp is not its key"
  fi
done
if [ -e "$cache/stamps/extra" ] || [ ! -f "$cache/stamps/extra.failed" ]; then
  fail "the optional extra failed but is stamped as built, or not as failed"
fi

# A lane of sound packages succeeds, and a second run builds nothing again,
# nor tries again the optional package that failed.
lanes=("extra sound dependent")
build_lanes 2>"$work/stderr" || fail "sound recipes failed: $(cat "$work/stderr")"
! grep -q "building extra" "$work/stderr" || fail "the optional extra that failed was tried again"
for pkg in sound dependent; do
  [ -f "$cache/stamps/$pkg" ] || fail "$pkg is not stamped"
  [ -f "$prefix/licenses/$pkg.copyright" ] || fail "$pkg's copyright is not installed"
done
build_lanes 2>"$work/stderr" || fail "the second run failed"
! grep -q building "$work/stderr" || fail "the second run built again: $(cat "$work/stderr")"

# The key follows what the package is built against and the toolchain.
before=$(stamp_key dependent)
build_sound() { installs sound; echo changed >/dev/null; }
[ "$(stamp_key dependent)" != "$before" ] || fail "a changed dependency leaves its dependent's key as it was"
before=$(stamp_key sound)
cp "$toolchain" "$work/toolchain.cmake" && echo "# changed" >>"$work/toolchain.cmake"
toolchain=$work/toolchain.cmake
[ "$(stamp_key sound)" != "$before" ] || fail "a changed toolchain file leaves the key as it was"

# apt finds no source package: the run stops and says which, with errexit
# in force as when the script is run.
apt_prepare() { :; }
apt-get() {
  local pkg=${*: -1}
  if [ "$pkg" = nosuch ]; then
    echo "E: Unable to find a source package for $pkg" >&2
    return 100
  fi
  printf "'http://mirror.example/%s_1.0-1.dsc' %s_1.0-1.dsc 100 SHA256:0\n" "$pkg" "$pkg"
}
deps=(sound nosuch)
(set -e; build_deps) 2>"$work/stderr"
status=$?
[ "$status" != 0 ] || fail "the run went on without a source package"
grep -q "no source package nosuch in Debian 12" "$work/stderr" ||
  fail "a missing source package ended the run (status $status) without its name: $(cat "$work/stderr")"
unset -f apt-get

if [ "$failures" = 0 ]; then echo "package-windows lanes: all cases passed"; fi
exit $((failures > 0))
