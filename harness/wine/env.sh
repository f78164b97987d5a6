# Sourced by the Wine helpers: one private prefix and display per state folder,
# and the 64-bit Wine to run there.
# usage: . env.sh STATE_DIR
thudmore_wine_dir=$(mkdir -p "$1" && cd "$1" && pwd)
export WINEPREFIX="$thudmore_wine_dir/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# Never offer to download the .NET or HTML engines: there may be no network,
# and the offer blocks a headless run.
export WINEDLLOVERRIDES="mscoree,mshtml="

# THUDMORE_WINE64 and THUDMORE_WINESERVER when set; else on PATH, or where
# Debian's wine64 package puts them, off PATH.
thudmore_find_wine() { # NAME...: the first found
    local name
    for name in "$@"; do
        command -v "$name" 2>/dev/null && return 0
        [[ -x /usr/lib/wine/$name ]] && { echo "/usr/lib/wine/$name"; return 0; }
    done
    return 1
}
WINE=${THUDMORE_WINE64:-$(thudmore_find_wine wine64 || true)}
WINESERVER=${THUDMORE_WINESERVER:-$(thudmore_find_wine wineserver wineserver64 || true)}
if [[ -z $WINE || -z $WINESERVER ]]; then
    echo "env.sh: no 64-bit Wine found (wine64 and wineserver, on PATH or in /usr/lib/wine);" \
        "install wine64, or set THUDMORE_WINE64 and THUDMORE_WINESERVER" >&2
    return 1
fi
