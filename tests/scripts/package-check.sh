#!/usr/bin/env bash
# Builds the packages in a configured build folder ('cmake --build BUILD --target package': the
# .deb and the tarball) and checks them:
#   - lintian finds no error and no warning in the .deb (the info tags that stay are named in
#     the README); the desktop entry and the AppStream metainfo validate;
#   - the tarball holds the same files as the .deb, plus INSTALL and the licence texts, and its
#     kestrine-render, run from the unpacked folder, uses the tarball's own bundle and presets;
#   - the .deb installs with apt, and then, with nothing else set (an empty home folder, no
#     LV2_PATH): lv2ls and lv2info find the plug-in and its presets, the VST3 SDK's validator
#     passes on the installed bundle, kestrine-render renders through the installed bundles
#     and lists the installed presets, kestrine starts in Xvfb and quits on SIGTERM, and the
#     manual pages render;
#   - purging it leaves none of its files behind. It is purged however a check ends.
# The .deb is installed only for the checks that need it, and it refuses to run when any file
# of the package is on the system already (it would not know what to leave behind).
# Usage: tests/scripts/package-check.sh BUILD_DIR      (as root; needs lintian, desktop-file-utils,
#        appstream, man-db, lilv-utils, xvfb, xauth, xdotool, imagemagick)
# KESTRINE_VST3_VALIDATOR names the VST3 SDK's validator (default: ../shared/tools/validator);
# without one its check is skipped with a note, except with CI=true.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
validator=${KESTRINE_VST3_VALIDATOR:-$root/../shared/tools/validator}
uri=https://www.morvane-audio.com/plugins/kestrine
package=kestrine

fail() { echo "package-check: FAILED: $*" >&2; exit 1; }
note() { echo "package-check: $*"; }

[[ $(id -u) -eq 0 ]] || fail "run as root: the check installs and removes the .deb"

cmake --build "$build" --target package

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$build/${package}_${version}_$(dpkg --print-architecture).deb
tarball_name=${package}-${version}-linux-$(uname -m)
tarball=$build/$tarball_name.tar.gz
[[ -f $deb ]] || fail "the package target wrote no $deb"
[[ -f $tarball ]] || fail "the package target wrote no $tarball"

presets=()   # the factory presets' names, from their texts
for text in "$root"/presets/*.xml; do
    presets+=("$(basename "$text" .xml)")
done

work=$(mktemp -d)
home=$work/home
mkdir -p "$home"
installed=false

cleanup() {
    if $installed; then
        note "purging $package after a failed check"
        DEBIAN_FRONTEND=noninteractive apt-get purge -y "$package" > "$work/purge.log" 2>&1 \
            || dpkg --purge "$package" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM   # through the EXIT trap, so that an interrupted check removes the package too

# With nothing else set: the system's search paths and an empty home folder, so that neither a
# per-user install nor LV2_PATH can stand in for what the package installed.
clean() {
    env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME="$home" LANG=C.UTF-8 "$@"
}

# A program's output is piped into a grep that reads all of it (not grep -q): with pipefail, a grep
# that stopped at the first match could fail the program with SIGPIPE.

# --- The packages as files -------------------------------------------------------------------

note "lintian $deb"
lintian_status=0
lintian --display-info --fail-on error,warning "$deb" > "$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[[ $lintian_status -eq 0 ]] || fail "lintian reports an error or a warning"

dpkg-deb -x "$deb" "$work/deb"
mkdir "$work/tarball"
tar -xzf "$tarball" -C "$work/tarball"
unpacked=$work/tarball/$tarball_name

note "desktop-file-validate, appstreamcli validate"
desktop-file-validate "$work/deb/usr/share/applications/"*.desktop
clean appstreamcli validate --no-net "$work/deb/usr/share/metainfo/"*.metainfo.xml

note "the tarball holds what the .deb holds, and INSTALL and the licences"
for extra in INSTALL LICENSE SulphurPoint-OFL.txt; do
    [[ -s $unpacked/$extra ]] || fail "the tarball lacks $extra"
done
diff -r -x INSTALL -x LICENSE -x SulphurPoint-OFL.txt "$work/deb/usr" "$unpacked" \
    || fail "the tarball and the .deb hold different files"

note "kestrine-render from the unpacked tarball uses the tarball's bundle and presets"
clean "$unpacked/bin/kestrine-render" --help | grep -F "(default: $unpacked/lib/vst3/Kestrine.vst3" > /dev/null \
    || fail "the tarball's kestrine-render does not name the tarball's VST3 bundle as its default"
[[ $(clean "$unpacked/bin/kestrine-render" --list-presets | wc -l) -eq ${#presets[@]} ]] \
    || fail "the tarball's kestrine-render does not list the tarball's presets"

# --- Installed -------------------------------------------------------------------------------

dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'installed' \
    && fail "$package is installed already; remove it first"

# Every path of the package, and which of them exist before it is installed: only folders that
# other packages share (/usr/bin, /usr/share/man/man1, ...) may.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/*$' > "$work/paths"
: > "$work/existing"
while IFS= read -r path; do
    if [[ -e $path || -L $path ]]; then
        [[ -d $path && ! -L $path ]] || fail "$path exists already; it would be overwritten"
        echo "$path" >> "$work/existing"
    fi
done < "$work/paths"

note "apt-get install $deb"
installed=true
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" > "$work/install.log" 2>&1 \
    || { cat "$work/install.log"; fail "apt-get could not install the .deb"; }
dpkg -L "$package" | sort > "$work/listed"
[[ $(grep -vc '^/\.$' "$work/listed") -ge $(wc -l < "$work/paths") ]] || fail "dpkg -L lists fewer paths than the .deb holds"

note "lv2ls, lv2info"
clean lv2ls | grep -xF "$uri" > /dev/null || fail "lv2ls does not list $uri"
clean lv2info "$uri" > "$work/lv2info"
grep -qF 'file:///usr/lib/lv2/Kestrine.lv2/' "$work/lv2info" || fail "lv2info does not show the installed bundle"
for name in "${presets[@]}"; do
    grep -qP "^\t\s+\Q$name\E$" "$work/lv2info" || fail "lv2info does not list the preset $name"
done

if [[ -x "$validator" ]]; then
    note "VST3 validator on /usr/lib/vst3/Kestrine.vst3"
    clean "$validator" -e /usr/lib/vst3/Kestrine.vst3 > "$work/validator.log" 2>&1 \
        || { tail -n 40 "$work/validator.log"; fail "the VST3 validator fails on the installed bundle"; }
    grep 'Result:' "$work/validator.log"
elif [[ "${CI:-}" == true ]]; then
    fail "no VST3 validator at $validator (CI=true requires it)"
else
    note "SKIPPED: no VST3 validator at $validator; set KESTRINE_VST3_VALIDATOR=/path/to/validator to run it"
fi

note "kestrine-render through the installed bundles"
clean kestrine-render --help | grep -F '(default: /usr/lib/vst3/Kestrine.vst3' > /dev/null \
    || fail "kestrine-render's help does not name the installed VST3 bundle as its default"
clean kestrine-render --list-presets > "$work/presets"
[[ $(wc -l < "$work/presets") -eq ${#presets[@]} ]] || fail "kestrine-render lists $(wc -l < "$work/presets") presets, not ${#presets[@]}"
for name in "${presets[@]}"; do
    grep -qF "$name  (" "$work/presets" || fail "kestrine-render does not list the preset $name"
done
# One second of a two-tone chord, 48 kHz stereo, 16-bit.
perl -e '
    my ($rate, $frames, $data) = (48000, 48000, "");
    for my $i (0 .. $frames - 1) {
        $data .= pack "s<", int (9000 * (sin (6.2831853 * (220 + 110 * $_) * $i / $rate) + sin (6.2831853 * 330 * $i / $rate))) for (0, 1);
    }
    print "RIFF", pack ("V", 36 + length $data), "WAVEfmt ", pack ("VvvVVvv", 16, 1, 2, $rate, $rate * 4, 4, 16),
          "data", pack ("V", length $data), $data;' > "$work/in.wav"
(cd "$work" && clean kestrine-render --set amplitude1=0.3 in.wav vst3.wav && clean kestrine-render --format lv2 --set amplitude1=0.3 in.wav lv2.wav \
    && clean kestrine-render --preset "${presets[0]}" in.wav preset.wav) > "$work/render.log" 2>&1 \
    || { cat "$work/render.log"; fail "kestrine-render could not render through the installed bundles"; }
[[ ! -s $work/render.log ]] || { cat "$work/render.log"; fail "kestrine-render printed messages on a successful render"; }
cmp -s "$work/vst3.wav" "$work/lv2.wav" || fail "the installed VST3 and LV2 render differently"
cmp -s "$work/vst3.wav" "$work/preset.wav" && fail "the preset ${presets[0]} changed nothing"

note "kestrine in Xvfb, ended with SIGTERM"
clean xvfb-run -a bash "$root/tests/scripts/standalone-window.sh" kestrine "$work/window.png" sigterm > "$work/window.log" 2>&1 || true
grep -qx 'exit=0' "$work/window.log" || { cat "$work/window.log"; fail "kestrine did not start and quit on SIGTERM"; }

note "man kestrine, man kestrine-render"
for page in kestrine kestrine-render; do
    clean man -P cat "$page" 2> "$work/man.err" | grep "^NAME" > /dev/null || { cat "$work/man.err"; fail "man $page does not render"; }
done
desktop-file-validate /usr/share/applications/com.morvane_audio.kestrine.desktop

# --- Removed ---------------------------------------------------------------------------------

note "apt-get purge $package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y "$package" > "$work/purge.log" 2>&1 \
    || { cat "$work/purge.log"; fail "apt-get could not remove the package"; }
installed=false
left=0
while IFS= read -r path; do
    [[ $path == /. ]] && continue
    if [[ -e $path || -L $path ]] && ! grep -qxF "$path" "$work/existing"; then
        echo "  left behind: $path" >&2
        left=1
    fi
done < "$work/listed"
[[ $left -eq 0 ]] || fail "purging the package left files behind"

note "all package checks passed"
