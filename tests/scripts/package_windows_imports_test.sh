#!/usr/bin/env bash
# How scripts/package-windows gathers the DLLs that the programs it ships
# import, with a stand-in objdump reading made-up import tables: those that
# were built are copied, and theirs in turn; Windows' own are left out; a DLL
# that is neither fails the package, and so does a file whose imports cannot
# be read.
# The settings and stand-ins below are read by the sourced script:
# shellcheck disable=SC2034,SC2154,SC2317 source-path=SCRIPTDIR
# shellcheck source=package_windows_sourced.sh
. "$(dirname "$0")/package_windows_sourced.sh" "$1"

# The import table of each file, by name; a file without one is unreadable.
mkdir -p "$work/imports" "$work/built" "$work/system"
x86_64-w64-mingw32-objdump() {
  local table
  table=$work/imports/$(basename "$2")
  [ -f "$table" ] || { echo "objdump: $2: file format not recognized" >&2; return 1; }
  sed 's/^/\tDLL Name: /' "$table"
}
imports() { local name=$1; shift; printf '%s\n' "$@" >"$work/imports/$name"; }
dll_dirs=("$work/built")
system_dlls=$work/system
: >"$work/system/kernel32.dll"
for dll in libfirst.dll libsecond.dll unreadable.dll; do : >"$work/built/$dll"; done
imports libfirst.dll libsecond.dll KERNEL32.dll
imports libsecond.dll kernel32.dll api-ms-win-crt-runtime-l1-1-0.dll

# Copies into a fresh stage a program importing $1...; prints what the stage
# holds and returns copy_imports' status.
stage() {
  rm -rf "$work/stage" && mkdir "$work/stage" && : >"$work/stage/program.exe"
  imports program.exe "$@"
  (copy_imports "$work/stage" "$work/stage/program.exe") 2>"$work/stderr"
  local status=$?
  (cd "$work/stage" && printf '%s ' *)
  return "$status"
}

got=$(stage libfirst.dll) || fail "a program importing what was built failed: $(cat "$work/stderr")"
[ "$got" = "libfirst.dll libsecond.dll program.exe " ] ||
  fail "the stage holds '$got', not the program with the DLLs it imports and theirs"
# One case a line: what the program imports, and what the error must name.
while read -r dll named; do
  stage "$dll" >/dev/null && fail "a program importing $dll passed"
  grep -q "$named" "$work/stderr" || fail "importing $dll, the error does not name $named: $(cat "$work/stderr")"
done <<'CASES'
libmissing.dll libmissing.dll
unreadable.dll unreadable.dll
CASES

if [ "$failures" = 0 ]; then echo "package-windows imports: all cases passed"; fi
exit $((failures > 0))
