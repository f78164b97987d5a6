#!/bin/sh
# Installs Thudmore @VERSION@ for Linux: the VST 2 plug-in and thudmore-render.
#   ./install.sh [FOLDER]              copy them into FOLDER (default /usr/local/lib/vst)
#   ./install.sh --uninstall [FOLDER]  remove them from there again
# The default folder is one Ardour, Audacity and most Linux hosts scan by
# themselves; it takes root (sudo ./install.sh). ~/.vst needs no root.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# What goes into the folder, all executable.
files="Thudmore.so thudmore-render"
default_folder=/usr/local/lib/vst

uninstall=no
if [ "${1:-}" = "--uninstall" ]; then
    uninstall=yes
    shift
fi
case ${1:-} in
-h | --help)
    sed -n '2,6s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
-*)
    echo "install.sh: unknown option $1 (try --help)" >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
    echo "install.sh: one folder at most (try --help)" >&2
    exit 2
fi
folder=${1:-$default_folder}

cannot_write() {
    echo "install.sh: cannot write in $folder: nothing was changed." >&2
    if [ "$folder" = "$default_folder" ]; then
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
    exit 0
fi

for f in $files; do
    if [ ! -f "$here/$f" ] || [ ! -r "$here/$f" ]; then
        echo "install.sh: $here/$f is missing: run install.sh from the unpacked Thudmore folder." >&2
        exit 1
    fi
done

# The highest folder this run makes, as given: a failure takes it away again,
# and as root it goes to the owner of the folder it is made in (sudo
# ./install.sh ~/.vst must not leave the user a folder of root's).
made=
f=$folder
while [ ! -e "$f" ] && [ ! -L "$f" ]; do
    made=$f
    f=$(dirname "$f")
done
given=$folder
undo_folders() {
    if [ -n "$made" ]; then
        d=$given
        while rmdir "$d" 2>/dev/null || [ ! -e "$d" ]; do
            case $d in "$made" | / | .) break ;; esac
            d=$(dirname "$d")
        done
    fi
}

mkdir -p "$folder" 2>/dev/null || {
    undo_folders
    cannot_write
}
folder=$(cd "$folder" && pwd)
# Every file beside its final name first, so a failure leaves the folder as it was.
for f in $files; do
    if ! cp "$here/$f" "$folder/$f.new" 2>/dev/null || ! chmod 755 "$folder/$f.new"; then
        for g in $files; do
            rm -f "$folder/$g.new"
        done
        undo_folders
        cannot_write
    fi
done
if [ -n "$made" ] && [ "$(id -u)" = 0 ]; then
    chown -R --reference="$(dirname "$made")" "$made" 2>/dev/null || true
fi
for f in $files; do
    mv -f "$folder/$f.new" "$folder/$f"
done

echo "Installed Thudmore @VERSION@ as $folder/Thudmore.so."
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
cat <<TEXT

To render sound files (it needs libsndfile: libsndfile1 on Debian and Ubuntu):
  $folder/thudmore-render IN.wav OUT.wav --amount 0.6

To remove it: ./install.sh --uninstall${1:+ $folder}
TEXT
