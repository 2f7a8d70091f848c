#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb in a build folder twice (the two must be the same bytes), checks it with lintian,
# unpacks it and checks that everything a user needs is in it: hardened programs that report the
# package's version, the copyright file and the changelog.
# Usage: tests/packaging/check_deb.sh [build-dir]   (default: build)
set -uo pipefail

build=$(realpath "${1:-build}")
failures=0
fail() {
    echo "check_deb: FAIL: $*" >&2
    failures=$((failures + 1))
}
die() {
    echo "check_deb: FAIL: $*" >&2
    exit 1
}
mark=0
# Reports a group of checks as passed when none of them failed since the last group.
pass() {
    [[ $failures -eq $mark ]] && echo "check_deb: ok: $*"
    mark=$failures
}

[[ -f $build/CPackConfig.cmake ]] || die "$build has no CPackConfig.cmake; configure it first"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || die "no project version in $build/CMakeCache.txt"

# cpack installs what is built without building it: bring what the package holds up to date
# first (only that: the tests and benchmarks are not packed).
cmake --build "$build" --parallel 2 \
    --target talvex-utility talvex-ctl talvex-gateway-sim talvex_canbus man_pages debian_changelog >"$build/deb-check-build.log" 2>&1 || {
    tail -40 "$build/deb-check-build.log" >&2
    die "the build in $build failed (log: $build/deb-check-build.log)"
}
shopt -s nullglob
# Packs the build afresh (a stale .deb can never pass) and names the one .deb it made.
pack() {
    rm -f "$build"/*.deb
    (cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
        tail -40 "$build/cpack.log" >&2
        die "cpack -G DEB failed (log: $build/cpack.log)"
    }
    local debs=("$build"/*.deb)
    [[ ${#debs[@]} -eq 1 ]] || die "expected one .deb in $build, found ${#debs[@]}"
    deb=${debs[0]}
}
pack
pass "built $(basename "$deb")"

# Reproducible: packing the same build again, a few seconds later, gives the same bytes.
first="$build/deb-check-first/$(basename "$deb")"
rm -rf "$build/deb-check-first"
mkdir -p "$build/deb-check-first"
mv "$deb" "$first"
sleep 1
pack
if cmp -s "$first" "$deb"; then
    rm -rf "$build/deb-check-first"
else
    fail "two packagings of the same build differ (the first kept as $first)"
fi
pass "two packagings are byte-identical"

# File times come from the last commit, unless the caller chose a time (SOURCE_DATE_EPOCH).
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null)}
if [[ -n $epoch ]]; then
    times=$(dpkg-deb --fsys-tarfile "$deb" | tar -t -v --numeric-owner --full-time --utc |
        awk '{ print $4 " " $5 }' | sort -u)
    expected_time=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
    [[ $times == "$expected_time" ]] ||
        fail "file times in the package are not all $expected_time (the last commit): $times"
    pass "file times are the last commit's ($expected_time)"
fi

# Errors and warnings fail; overrides, where a tag is wrong for this package, carry their reason.
lintian --fail-on error,warning --display-info "$deb" >"$build/deb-check-lintian.log" 2>&1 || {
    cat "$build/deb-check-lintian.log" >&2
    fail "lintian found errors or warnings"
}
pass "lintian (no errors or warnings)"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', expected '$version'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer field"
[[ -n $(field Description) ]] || fail "no Description field"
depends=$(field Depends)
# Found only by the dependency scan of the programs (dpkg-shlibdeps): proves the scan ran.
for lib in libc6 libqt6core6 libqt6network6 libqt6widgets6 libqt6svg6 libqt6serialbus6; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: '$depends'"
done
pass "control fields (Version $version, Depends: $depends)"

root="$build/deb-check"
rm -rf "$root"
mkdir -p "$root"
dpkg-deb -x "$deb" "$root" || die "dpkg-deb -x failed"

desktops=("$root"/usr/share/applications/*.desktop)
[[ ${#desktops[@]} -eq 1 ]] || die "expected one desktop entry, found ${#desktops[@]}"
desktop=${desktops[0]}
app_id=$(basename "$desktop" .desktop)
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
# The CAN bus plugin goes where this machine's Qt looks for its plugins.
qt_plugins=$(qmake6 -query QT_INSTALL_PLUGINS 2>/dev/null)
[[ -n $qt_plugins ]] || die "qmake6 -query QT_INSTALL_PLUGINS printed nothing"
plugin=${qt_plugins#/}/canbus/libtalvexcanbus.so

expected=(
    usr/bin/talvex-utility
    usr/bin/talvex-gateway-sim
    usr/bin/talvex-ctl
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    usr/share/man/man1/talvex-utility.1.gz
    usr/share/man/man1/talvex-gateway-sim.1.gz
    usr/share/man/man1/talvex-ctl.1.gz
    usr/share/doc/talvex-utility/copyright
    usr/share/doc/talvex-utility/changelog.gz
    "$plugin"
)
for f in "${expected[@]}"; do
    [[ -f $root/$f ]] || fail "missing from the package: /$f"
done
for p in talvex-utility talvex-gateway-sim talvex-ctl; do
    bin=$root/usr/bin/$p
    [[ -f $bin ]] || continue
    [[ -x $bin ]] || fail "/usr/bin/$p is not executable"
    kind=$(file -b "$bin")
    [[ $kind == ELF* && $kind == *", stripped"* ]] || fail "/usr/bin/$p is not a stripped ELF program: $kind"
    ! readelf -d "$bin" | grep -qE 'RPATH|RUNPATH' || fail "/usr/bin/$p carries a library search path"
done
if [[ -f $root/$plugin ]]; then
    kind=$(file -b "$root/$plugin")
    [[ $kind == "ELF 64-bit LSB shared object"* && $kind == *", stripped"* ]] ||
        fail "/$plugin is not a stripped shared object: $kind"
    ! readelf -d "$root/$plugin" | grep -qE 'RPATH|RUNPATH' || fail "/$plugin carries a library search path"
fi
pass "every file is in the package"

desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
[[ $(desktop_key Exec) == talvex-utility ]] || fail "desktop Exec is '$(desktop_key Exec)'"
[[ $(desktop_key Icon) == "$app_id" ]] || fail "desktop Icon is '$(desktop_key Icon)'"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $(basename "$desktop")"
pass "desktop entry"

if [[ -f $metainfo ]]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"
    grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id differs from $app_id"
    # The tree check also finds the desktop entry that the metainfo names as its launchable.
    appstreamcli validate-tree --no-net "$root" >/dev/null ||
        fail "appstreamcli validate-tree rejects the unpacked tree"
    grep -q "<release version=\"$version\" date=\"" "$metainfo" ||
        fail "metainfo has no release $version with a date"
    pass "metainfo"
fi

doc=$root/usr/share/doc/talvex-utility
if [[ -f $doc/copyright ]]; then
    [[ $(head -n 1 "$doc/copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
        fail "the copyright file is not in Debian's machine-readable format"
    grep -q '^License: MIT$' "$doc/copyright" || fail "the copyright file names no MIT licence"
    grep -q 'GNU Lesser General Public License' "$doc/copyright" ||
        fail "the copyright file does not say under which licence Qt is used"
    # The licence text is LICENSE's, word for word.
    if [[ -f $source_dir/LICENSE ]]; then
        from_package=$(awk '/^License: MIT$/ { text = ""; inside = 1; next }
                            inside && /^ / { line = substr($0, 2); text = text (line == "." ? "" : line) "\n" }
                            inside && !/^ / { inside = 0 }
                            END { printf "%s", text }' "$doc/copyright")
        from_source=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")
        [[ $from_package == "$from_source" ]] || fail "the copyright file's MIT text differs from LICENSE"
    fi
    pass "copyright file"
fi
if [[ -f $doc/changelog.gz ]]; then
    zcat "$doc/changelog.gz" >"$build/deb-check-changelog"
    changelog_version=$(dpkg-parsechangelog -l "$build/deb-check-changelog" -S Version 2>&1)
    [[ $changelog_version == "$version" ]] ||
        fail "the changelog's latest entry is '$changelog_version', the package $version"
    pass "changelog (latest entry $changelog_version)"
fi

for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1)
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done
pass "man pages"

# Debian's default hardening (bookworm's dpkg-buildflags), which has no control flow protection.
for p in talvex-utility talvex-gateway-sim talvex-ctl; do
    bin=$root/usr/bin/$p
    [[ -f $bin ]] || continue
    report=$(hardening-check --nocfprotection "$bin" 2>&1) || fail "hardening-check: $report"
done
# The plugin is built with the programs' flags, but its memcpy, memmove and memset calls write
# into buffers whose size the compiler cannot see (Qt's containers), so none of them gets a
# fortified form for hardening-check to find.
if [[ -f $root/$plugin ]]; then
    report=$(hardening-check --nocfprotection --nofortify "$root/$plugin" 2>&1) ||
        fail "hardening-check: $report"
fi
pass "hardening-check on every program and the plugin"

# The programs must run from the unpacked tree, against the system's libraries only.
for p in talvex-utility talvex-gateway-sim talvex-ctl; do
    bin=$root/usr/bin/$p
    [[ -x $bin ]] || continue
    said=$(QT_QPA_PLATFORM=offscreen timeout 10 "$bin" --version 2>&1)
    [[ $said == "$p $version" ]] || fail "unpacked $p --version printed '$said', expected '$p $version'"
done
pass "every program's --version is $version"

sim=$root/usr/bin/talvex-gateway-sim
if [[ -x $sim ]]; then
    help=$("$sim" --help 2>&1) || fail "unpacked talvex-gateway-sim --help exited with $?"
    [[ $help == *--config-port* ]] || fail "unpacked talvex-gateway-sim --help printed: $help"
    pass "unpacked talvex-gateway-sim --help"
fi
ctl=$root/usr/bin/talvex-ctl
if [[ -x $ctl ]]; then
    help=$("$ctl" --help 2>&1) || fail "unpacked talvex-ctl --help exited with $?"
    [[ $help == *--data-port* ]] || fail "unpacked talvex-ctl --help printed: $help"
    pass "unpacked talvex-ctl --help"
fi
utility=$root/usr/bin/talvex-utility
if [[ -x $utility ]]; then
    # No options and no way to quit from the command line: alive after a few seconds means started.
    QT_QPA_PLATFORM=offscreen timeout 5 "$utility" >"$build/deb-check-utility.log" 2>&1
    rc=$?
    [[ $rc -eq 124 ]] || fail "unpacked talvex-utility ended with $rc: $(cat "$build/deb-check-utility.log")"
    pass "unpacked talvex-utility starts"
fi

# Qt finds the unpacked plugin as it finds the installed one, in a plugins folder.
canbusutil=$(qmake6 -query QT_INSTALL_BINS 2>/dev/null)/canbusutil
if [[ -x $canbusutil && -f $root/$plugin ]]; then
    listed=$(QT_PLUGIN_PATH=$root/${qt_plugins#/} timeout 10 "$canbusutil" -L 2>&1)
    grep -qx talvex <<<"$listed" || fail "canbusutil -L with the unpacked plugin lists: $listed"
    pass "canbusutil -L lists the unpacked plugin"
fi

if [[ $failures -ne 0 ]]; then
    echo "check_deb: $failures check(s) failed for $(basename "$deb")" >&2
    exit 1
fi
echo "check_deb: $(basename "$deb") passed"
