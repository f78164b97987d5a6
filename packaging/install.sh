#!/bin/sh
# Installs Thudmore @VERSION@, the Linux VST 2 plug-in, for the current user.
#   ./install.sh [FOLDER]              copy Thudmore.so into FOLDER (default ~/.lxvst)
#   ./install.sh --uninstall [FOLDER]  remove it from there again
set -eu
here=$(cd "$(dirname "$0")" && pwd)

uninstall=no
if [ "${1:-}" = "--uninstall" ]; then
    uninstall=yes
    shift
fi
case ${1:-} in
-h | --help)
    sed -n '2,4s/^# \{0,1\}//p' "$0"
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
folder=${1:-$HOME/.lxvst}

if [ $uninstall = yes ]; then
    if [ -e "$folder/Thudmore.so" ]; then
        rm -f "$folder/Thudmore.so"
        echo "Removed $folder/Thudmore.so."
    else
        echo "There is no Thudmore.so in $folder: nothing to remove."
    fi
    # The default folder goes if nothing else is in it; a folder given stays.
    if [ $# -eq 0 ] && rmdir "$folder" 2>/dev/null; then
        echo "Removed the empty folder $folder."
    fi
    exit 0
fi

mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
cp "$here/Thudmore.so" "$folder/Thudmore.so.new"
chmod 755 "$folder/Thudmore.so.new"
mv -f "$folder/Thudmore.so.new" "$folder/Thudmore.so"
cat <<TEXT
Installed Thudmore @VERSION@ as $folder/Thudmore.so.

Tell your host to look in $folder, then have it scan for plug-ins:
  Ardour:   Preferences > Plugins > VST: add the folder to the Linux VST path,
            or start Ardour with LXVST_PATH=$folder in the environment.
  Audacity: start it with VST_PATH=$folder in the environment, or install
            into ~/.vst instead (./install.sh ~/.vst), which it scans by itself;
            then enable Thudmore under Effect > Plugin Manager.
  REAPER:   Options > Preferences > Plug-ins > VST: add the folder, then Re-scan.
  Bitwig:   Settings > Locations: add the folder under VST2 plug-ins.
Other hosts read LXVST_PATH or VST_PATH, or have a plug-in folder setting.

To remove it: ./install.sh --uninstall${1:+ $folder}
TEXT
