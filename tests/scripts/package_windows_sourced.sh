# shellcheck shell=bash
# Sourced by the tests of scripts/package-windows: sources the script named
# by $1, which then defines its functions and settings and builds nothing,
# with its cache in a temporary folder; `fail` counts a failed case.
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED $*"; failures=$((failures + 1)); }

export ORV_WINDOWS_CACHE=$work/cache
# shellcheck source=/dev/null
. "$1" || { echo "cannot source $1"; exit 1; }
# The script sets errexit; a test goes on past a failed case.
set +e
