#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lints the man pages and checks that each program's man page lists exactly the options its --help prints.
# A program whose --help has a "Commands:" list (two-space indented names) is asked for each
# command's --help as well, and its page must name every command in a section whose opening
# synopsis names the same options as the command's usage line.
# Usage: tests/packaging/check_man_pages.sh <man page source>[=<program>]...
set -uo pipefail

status=0
compared=0

# The options named in a text, long and short, one a line, sorted.
options_in() {
    grep -oE -- '(^|[][ |])--?[a-zA-Z][a-z-]*' | sed 's/^[][ |]*//' | sort -u
}
for arg in "$@"; do
    page=${arg%%=*}
    program=
    [[ $arg == *=* ]] && program=${arg#*=}
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)
    if [[ -n $warnings ]]; then
        echo "FAIL: $(basename "$page"): $warnings" >&2
        status=1
    fi
    [[ -n $program ]] || continue
    compared=$((compared + 1))
    help=$("$program" --help) || { echo "FAIL: $program --help exited with $?" >&2; status=1; continue; }
    commands=$(sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z-]*\)  .*/\1/p' <<<"$help")
    for command in $commands; do
        command_help=$("$program" "$command" --help) || {
            echo "FAIL: $program $command --help exited with $?" >&2
            status=1
            continue
        }
        help+=$'\n'$command_help
        grep -qE "^\\.SS[ \"]+$command\\b" "$page" ||
            { echo "FAIL: $(basename "$page") has no .SS section for the command $command" >&2; status=1; }
        # The command's usage line and the synopsis that opens its section (up to the first
        # paragraph) name the same options.
        from_usage=$(head -n 1 <<<"$command_help" | options_in)
        from_synopsis=$(awk -v cmd="$command" '
            $0 ~ "^\\.SS[ \"]+" cmd "([ \"]|$)" { inside = 1; next }
            inside && /^\.(PP|SS|SH)/ { exit }
            inside' "$page" | sed 's/\\-/-/g' | options_in)
        if [[ $from_usage != "$from_synopsis" ]]; then
            echo "FAIL: options differ between the usage line of $command (<) and its synopsis in $(basename "$page") (>):" >&2
            diff <(echo "$from_usage") <(echo "$from_synopsis") >&2
            status=1
        fi
    done
    from_help=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
    from_page=$(sed 's/\\-/-/g' "$page" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    if [[ $from_help != "$from_page" ]]; then
        echo "FAIL: options differ between $(basename "$program") --help (<) and $(basename "$page") (>):" >&2
        diff <(echo "$from_help") <(echo "$from_page") >&2
        status=1
    fi
done
[[ $compared -gt 0 ]] || { echo "FAIL: no man page given with its program" >&2; exit 1; }
exit $status
