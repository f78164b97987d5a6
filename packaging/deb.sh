#!/usr/bin/env bash
# Builds the Debian package thudmore_VERSION_amd64.deb from a Linux release
# tree with Debian's own tools (dpkg-shlibdeps for the dependencies, dpkg-deb
# for the archive): the LV2 and VST 3 plug-ins (and CLAP, when the tree has
# it) in /usr/lib, the render tool beside its own Thudmore.so in
# /usr/lib/thudmore, linked from /usr/bin, its manual page, the copyright
# file and the changelog. SOURCE_DATE_EPOCH gives every time in it.
# usage: deb.sh LINUX_TREE VERSION MAN_PAGE CHANGELOG_TXT OUT_DIR
set -euo pipefail
tree=$1 version=$2 man=$3 changes=$4 out=$5
src=$(cd "$(dirname "$0")/.." && pwd)
: "${SOURCE_DATE_EPOCH:?}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
doc=$root/usr/share/doc/thudmore
mkdir -p "$root/DEBIAN" "$root/usr/lib/lv2" "$root/usr/lib/vst3" "$root/usr/lib/thudmore" \
    "$root/usr/bin" "$root/usr/share/man/man1" "$doc"
cp -R "$tree/thudmore.lv2" "$root/usr/lib/lv2/"
cp -R "$tree/Thudmore.vst3" "$root/usr/lib/vst3/"
# A third format goes in beside the others once the tree builds it.
if [[ -e $tree/Thudmore.clap ]]; then
    mkdir -p "$root/usr/lib/clap"
    cp -R "$tree/Thudmore.clap" "$root/usr/lib/clap/"
fi
cp "$tree/tools/thudmore-render" "$tree/Thudmore.so" "$root/usr/lib/thudmore/"
ln -s ../lib/thudmore/thudmore-render "$root/usr/bin/thudmore-render"
gzip -9n <"$man" >"$root/usr/share/man/man1/thudmore-render.1.gz"

cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Thudmore
Upstream-Contact: Orvelle

Files: *
Copyright: 2026 Orvelle
License: Expat
$(sed -n '3,$p' "$src/LICENSE" | sed 's/^$/./; s/^/ /')
EOF
# A native package: its changelog is Debian's, one entry per release; what
# changed in each is in the project's own changelog beside it.
date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
cat >"$work/changelog" <<EOF
thudmore ($version) unstable; urgency=medium

  * Thudmore $version. What changed: /usr/share/doc/thudmore/CHANGELOG.txt.gz.

 -- Orvelle <thudmore@orvelle.example>  $date
EOF
gzip -9n <"$work/changelog" >"$doc/changelog.gz"
gzip -9n <"$changes" >"$doc/CHANGELOG.txt.gz"

find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
chmod 755 "$root/usr/lib/thudmore/thudmore-render"
find "$root/usr/lib" -name '*.so' -exec chmod 644 {} +

# The libraries the programs and plug-ins need, as Debian's shlibs give them.
mkdir -p "$work/src/debian"
printf 'Source: thudmore\n\nPackage: thudmore\nArchitecture: amd64\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O -e"$root/usr/lib/thudmore/thudmore-render" \
    -e"$root/usr/lib/thudmore/Thudmore.so" -e"$root/usr/lib/lv2/thudmore.lv2/thudmore.so" \
    -e"$root/usr/lib/vst3/Thudmore.vst3/Contents/x86_64-linux/Thudmore.so" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --apparent-size "$root/usr" | cut -f1)
cat >"$root/DEBIAN/control" <<EOF
Package: thudmore
Version: $version
Architecture: amd64
Maintainer: Orvelle <thudmore@orvelle.example>
Installed-Size: $size
Depends: $depends
Section: sound
Priority: optional
Description: stereo thickener audio effect (LV2 and VST 3 plug-ins)
 Thudmore folds the input to mono, gives each side the mono signal plus one
 very short echo of itself (a little longer on the right than on the left)
 and pushes the result gently into a soft clipper: a mono source spreads
 into a wide, dense stereo image. One knob, the amount, and a power switch.
 .
 This package holds the LV2 plug-in (/usr/lib/lv2) and the VST 3 plug-in
 (/usr/lib/vst3), each with its window, every instance with its own
 settings, and thudmore-render, which runs a sound file through the effect.
EOF
(cd "$root" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$out/thudmore_${version}_amd64.deb" >/dev/null
