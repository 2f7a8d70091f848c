#!/usr/bin/env bash
# Lists the source files that lack the line "SPDX-License-Identifier: MIT" near their top and
# fails when there is one; with --fix, adds the line to each of them instead (after a shebang
# line or an XML declaration, in the file's own comment syntax).
# Source files: what git tracks in C++, CMake, shell, Python, YAML, Qt forms and resources, SVG,
# XML, desktop entries, man pages and comment-friendly settings files. Not: Markdown, JSON (no
# comments), LICENSE, pictures, and test data such as fuzz seeds and CAN log fixtures.
# Usage: tests/packaging/check_spdx.sh [--fix] [source-dir]
set -euo pipefail

fix=0
if [[ ${1:-} == --fix ]]; then
    fix=1
    shift
fi
cd "${1:-$(dirname "$0")/../..}"
tag="SPDX-License-Identifier: MIT"
# The files are what git tracks (or would): a source tree without git cannot be checked (77: skip).
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || {
    echo "check_spdx: $(pwd) is not a git checkout; nothing checked"
    exit 77
}

# The comment that carries the line in this file, or nothing when the file is not a source file.
comment_for() {
    local path=$1 name=${1##*/}
    case $path in
    tests/fuzz/seeds/*) return ;;
    esac
    case $name in
    *.cpp | *.h | *.hpp | *.c | *.cc) echo "// $tag" ;;
    CMakeLists.txt | *.cmake | *.cmake.in | *.sh | *.py | *.yml | *.yaml | *.supp | *.desktop | \
        *.desktop.in | *.cfg | *.ini | *.conf | *.example | .clang-format | .clang-tidy | .gitignore | \
        .gitattributes | .editorconfig) echo "# $tag" ;;
    *.ui | *.qrc | *.svg | *.xml | *.xml.in) echo "<!-- $tag -->" ;;
    *.[1-8] | *.[1-8].in) echo ".\\\" $tag" ;;
    *.*) ;;
    *)
        # Programs without an extension (scripts/test, .ci/run) are known by their shebang.
        if head -c 2 "$path" | grep -q '^#!'; then echo "# $tag"; fi
        ;;
    esac
}

# Puts the line first, or second after a shebang line or an XML declaration.
add_line() {
    local path=$1 line=$2 first
    first=$(head -n 1 "$path")
    if [[ $first == '#!'* || $first == '<?xml'* ]]; then
        { printf '%s\n%s\n' "$first" "$line"; tail -n +2 "$path"; } >"$path.spdx"
    else
        { printf '%s\n' "$line"; cat "$path"; } >"$path.spdx"
    fi
    chmod --reference="$path" "$path.spdx"
    mv "$path.spdx" "$path"
}

# The files that carry the line within their first three lines (room for a shebang and an XML
# declaration before it), found in one pass: a process per file takes a minute on a busy machine.
declare -A tagged
while IFS= read -r -d '' path; do
    tagged[$path]=1
done < <(git ls-files -z --cached --others --exclude-standard |
    xargs -0 awk -v tag="$tag" 'FNR <= 3 && index($0, tag) { printf "%s%c", FILENAME, 0; nextfile }
                                FNR > 3 { nextfile }' 2>/dev/null || true)

missing=0
while IFS= read -r -d '' path; do
    [[ -f $path && ! -L $path ]] || continue
    [[ -n ${tagged[$path]:-} ]] && continue
    line=$(comment_for "$path")
    [[ -n $line ]] || continue
    if [[ $fix -eq 1 ]]; then
        add_line "$path" "$line"
        echo "check_spdx: added to $path"
    else
        echo "check_spdx: no \"$tag\" line: $path"
        missing=$((missing + 1))
    fi
done < <(git ls-files -z --cached --others --exclude-standard)

if [[ $missing -gt 0 ]]; then
    echo "check_spdx: $missing source file(s) without the licence line; tests/packaging/check_spdx.sh --fix adds it" >&2
    exit 1
fi
[[ $fix -eq 1 ]] || echo "check_spdx: every source file names its licence"
