#!/bin/sh
# Installs Thudmore @VERSION@ for Linux: the VST 2 plug-in and thudmore-render,
# and the LV2 plug-in, the bundle thudmore.lv2.
#   ./install.sh [--lv2 LV2_FOLDER] [FOLDER]              install them
#   ./install.sh --uninstall [--lv2 LV2_FOLDER] [FOLDER]  remove them again
# FOLDER (default /usr/local/lib/vst) takes the VST 2 plug-in and the tool;
# LV2_FOLDER (default ~/.lv2, or /usr/local/lib/lv2 as root) the bundle. The
# defaults are folders Ardour, Audacity and most Linux hosts scan by
# themselves; /usr/local takes root (sudo ./install.sh). ~/.vst needs no root.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# What goes into the folder, all executable.
files="Thudmore.so thudmore-render"
default_folder=/usr/local/lib/vst
bundle=thudmore.lv2
if [ "$(id -u)" = 0 ]; then
    default_lv2=/usr/local/lib/lv2
else
    default_lv2=${HOME:-}/.lv2
fi

uninstall=no
folder=
lv2=
while [ $# -gt 0 ]; do
    case $1 in
    --uninstall)
        uninstall=yes
        ;;
    --lv2)
        if [ $# -lt 2 ]; then
            echo "install.sh: --lv2 needs a folder (try --help)" >&2
            exit 2
        fi
        lv2=$2
        shift
        ;;
    -h | --help)
        sed -n '2,9s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    -*)
        echo "install.sh: unknown option $1 (try --help)" >&2
        exit 2
        ;;
    *)
        if [ -n "$folder" ]; then
            echo "install.sh: one folder at most (try --help)" >&2
            exit 2
        fi
        folder=$1
        ;;
    esac
    shift
done
given_folder=$folder
given_lv2=$lv2
folder=${folder:-$default_folder}
lv2=${lv2:-$default_lv2}

# cannot_write [FOLDER]: FOLDER (the VST 2 folder unless named) is out of reach.
cannot_write() {
    echo "install.sh: cannot write in ${1:-$folder}: nothing was changed." >&2
    if [ "${1:-$folder}" = "$default_folder" ]; then
        echo "Run it as root (sudo ./install.sh), or name a folder of your own: ./install.sh ~/.vst" >&2
    fi
    exit 1
}

if [ $uninstall = yes ]; then
    removed=no
    for f in $files; do
        if [ -e "$folder/$f" ]; then
            rm -f "$folder/$f" || cannot_write
            echo "Removed $folder/$f."
            removed=yes
        fi
    done
    if [ $removed = no ]; then
        echo "There is no Thudmore in $folder: nothing to remove."
    fi
    # The files this bundle holds, then its folder if nothing else is in it.
    if [ -d "$lv2/$bundle" ]; then
        for f in "$here/$bundle"/*; do
            rm -f "$lv2/$bundle/$(basename "$f")" || cannot_write "$lv2"
        done
        if rmdir "$lv2/$bundle" 2>/dev/null; then
            echo "Removed $lv2/$bundle."
        else
            echo "Removed Thudmore's files from $lv2/$bundle; the other files there stay."
        fi
    else
        echo "There is no $bundle in $lv2: nothing to remove."
    fi
    exit 0
fi

for f in $files $bundle; do
    if [ ! -e "$here/$f" ] || [ ! -r "$here/$f" ]; then
        echo "install.sh: $here/$f is missing: run install.sh from the unpacked Thudmore folder." >&2
        exit 1
    fi
done

# highest_missing FOLDER: the highest folder on the way to FOLDER that is not
# there yet, as FOLDER spells it; empty if FOLDER is there.
highest_missing() {
    m=
    d=$1
    while [ ! -e "$d" ] && [ ! -L "$d" ]; do
        m=$d
        d=$(dirname "$d")
    done
    echo "$m"
}
# remove_made FOLDER MADE: FOLDER and those above it up to MADE, as
# highest_missing gave it, where this run made them and left them empty.
remove_made() {
    if [ -n "$2" ]; then
        d=$1
        while rmdir "$d" 2>/dev/null || [ ! -e "$d" ]; do
            case $d in "$2" | / | .) break ;; esac
            d=$(dirname "$d")
        done
    fi
}
# As root (sudo ./install.sh ~/.vst), what this run makes belongs to the owner
# of the folder it is made in: a user must not be left a folder of root's.
give_away() {
    if [ "$(id -u)" = 0 ]; then
        chown -R --reference="$(dirname "$1")" "$1" 2>/dev/null || true
    fi
}

# Every file beside its final name first, so a failure leaves both folders as
# they were.
given=$folder
given_lv2_folder=$lv2
made_folder=$(highest_missing "$folder")
made_lv2=$(highest_missing "$lv2")
discard() {
    for g in $files; do
        rm -f "$folder/$g.new"
    done
    rm -rf "$lv2/$bundle.new"
    remove_made "$given" "$made_folder"
    remove_made "$given_lv2_folder" "$made_lv2"
}
mkdir -p "$folder" 2>/dev/null || {
    discard
    cannot_write
}
folder=$(cd "$folder" && pwd)
for f in $files; do
    if ! cp "$here/$f" "$folder/$f.new" 2>/dev/null || ! chmod 755 "$folder/$f.new"; then
        discard
        cannot_write
    fi
done
if ! mkdir -p "$lv2" 2>/dev/null || ! rm -rf "$lv2/$bundle.new" 2>/dev/null ||
    ! cp -R "$here/$bundle" "$lv2/$bundle.new" 2>/dev/null; then
    discard
    cannot_write "$lv2"
fi
lv2=$(cd "$lv2" && pwd)
for f in $files; do
    give_away "$folder/$f.new"
done
give_away "$lv2/$bundle.new"
for m in "$made_folder" "$made_lv2"; do
    if [ -n "$m" ]; then
        give_away "$m"
    fi
done
for f in $files; do
    mv -f "$folder/$f.new" "$folder/$f"
done
# An older bundle goes whole: a host must never see half of each.
rm -rf "$lv2/$bundle.old"
if [ -e "$lv2/$bundle" ]; then
    mv "$lv2/$bundle" "$lv2/$bundle.old"
fi
mv "$lv2/$bundle.new" "$lv2/$bundle"
rm -rf "$lv2/$bundle.old"

echo "Installed Thudmore @VERSION@ as $folder/Thudmore.so (VST 2)"
echo "and as $lv2/$bundle (LV2)."
echo
case $folder in
/usr/local/lib/vst | /usr/lib/vst)
    cat <<TEXT
Ardour, Audacity and most other Linux hosts look in this folder by themselves:
start your host or have it scan for plug-ins again. In Audacity, enable
Thudmore under Effect > Plugin Manager.
TEXT
    ;;
"$HOME/.vst")
    cat <<TEXT
Audacity looks in this folder by itself: enable Thudmore under Effect > Plugin
Manager. Ardour does not: add $folder under Preferences > Plugins > VST, or
start it with LXVST_PATH=$folder.
TEXT
    ;;
*)
    cat <<TEXT
Tell your host to look in $folder, then have it scan for plug-ins:
  Ardour:   Preferences > Plugins > VST: add the folder to the Linux VST path,
            or start Ardour with LXVST_PATH=$folder in the environment.
  Audacity: start it with VST_PATH=$folder in the environment, then enable
            Thudmore under Effect > Plugin Manager.
  REAPER:   Options > Preferences > Plug-ins > VST: add the folder, then Re-scan.
  Bitwig:   Settings > Locations: add the folder under VST2 plug-ins.
Other hosts read LXVST_PATH or VST_PATH, or have a plug-in folder setting.
TEXT
    ;;
esac
echo
case $lv2 in
"$HOME/.lv2" | /usr/local/lib/lv2 | /usr/lib/lv2)
    echo "LV2 hosts (Ardour, Carla, Qtractor, REAPER, jalv and others) look in"
    echo "$lv2 by themselves: restart your host, or have it rescan."
    ;;
*)
    echo "LV2 hosts do not look in $lv2 by themselves: start your host with"
    echo "LV2_PATH=$lv2:\$HOME/.lv2:/usr/local/lib/lv2:/usr/lib/lv2 in the environment."
    ;;
esac
cat <<TEXT

To render sound files (it needs libsndfile: libsndfile1 on Debian and Ubuntu):
  $folder/thudmore-render IN.wav OUT.wav --amount 0.6

To remove it: ./install.sh --uninstall${given_lv2:+ --lv2 $lv2}${given_folder:+ $folder}
TEXT
