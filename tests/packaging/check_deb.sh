#!/usr/bin/env bash
# Builds the .deb in a build folder, unpacks it and checks that everything a user needs is in it.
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

# cpack installs what is built without building it: bring the programs up to date first, and
# build the package afresh so a stale .deb can never pass.
cmake --build "$build" --parallel 2 >"$build/deb-check-build.log" 2>&1 || {
    tail -40 "$build/deb-check-build.log" >&2
    die "the build in $build failed (log: $build/deb-check-build.log)"
}
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
    tail -40 "$build/cpack.log" >&2
    die "cpack -G DEB failed (log: $build/cpack.log)"
}
shopt -s nullglob
debs=("$build"/*.deb)
[[ ${#debs[@]} -eq 1 ]] || die "expected one .deb in $build, found ${#debs[@]}"
deb=${debs[0]}
pass "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', expected '$version'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer field"
[[ -n $(field Description) ]] || fail "no Description field"
depends=$(field Depends)
# Found only by the dependency scan of the programs (dpkg-shlibdeps): proves the scan ran.
for lib in libc6 libqt6core6 libqt6network6 libqt6widgets6 libqt6svg6; do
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

for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1)
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done
pass "man pages"

# The programs must run from the unpacked tree, against the system's libraries only.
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

if [[ $failures -ne 0 ]]; then
    echo "check_deb: $failures check(s) failed for $(basename "$deb")" >&2
    exit 1
fi
echo "check_deb: $(basename "$deb") passed"
