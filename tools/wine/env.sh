# Sourced by the Wine helpers: one private prefix and display per state folder.
# usage: . env.sh STATE_DIR
thudmore_wine_dir=$(mkdir -p "$1" && cd "$1" && pwd)
export WINEPREFIX="$thudmore_wine_dir/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# Never offer to download the .NET or HTML engines: there may be no network,
# and the offer blocks a headless run.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
