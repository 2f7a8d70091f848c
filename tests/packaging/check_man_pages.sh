#!/usr/bin/env bash
# Lints the man pages and checks that the simulator's man page lists exactly the options its --help prints.
# Usage: tests/packaging/check_man_pages.sh <talvex-gateway-sim> <man page source>...
set -uo pipefail

sim=$1
shift
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)
    if [[ -n $warnings ]]; then
        echo "FAIL: $(basename "$page"): $warnings" >&2
        status=1
    fi
    if [[ $(basename "$page") == talvex-gateway-sim.1* ]]; then
        sim_page=$page
    fi
done
[[ -n ${sim_page:-} ]] || { echo "FAIL: no talvex-gateway-sim man page given" >&2; exit 1; }

help=$("$sim" --help) || { echo "FAIL: $sim --help exited with $?" >&2; exit 1; }
from_help=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
from_page=$(sed 's/\\-/-/g' "$sim_page" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
if [[ $from_help != "$from_page" ]]; then
    echo "FAIL: options differ between --help (<) and $(basename "$sim_page") (>):" >&2
    diff <(echo "$from_help") <(echo "$from_page") >&2
    status=1
fi
exit $status
