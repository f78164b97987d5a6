#!/bin/sh
# Installs Thudmore @VERSION@ for Linux: the LV2 plug-in (the bundle
# thudmore.lv2), the VST 3 plug-in (the bundle Thudmore.vst3), the CLAP
# plug-in (Thudmore.clap) and the render tool thudmore-render with its manual
# page; the VST 2 plug-in, Thudmore.so, only when asked for.
#   ./install.sh [--lv2 [FOLDER]] [--vst3 [FOLDER]] [--clap [FOLDER]]
#                [--vst2 [FOLDER]] [--no-lv2] [--no-vst3] [--no-clap] [--no-vst2]
#                [--prefix PREFIX]                   install
#   ./install.sh --uninstall [--prefix PREFIX]       remove all it installed
# As root the defaults are for everyone: /usr/local/lib/lv2 (LV2),
# /usr/local/lib/vst3 (VST 3), /usr/lib/clap (CLAP, the one system folder
# that format names), /usr/local/lib/vst (VST 2) and the tool under PREFIX
# /usr/local. Otherwise for you alone: ~/.lv2, ~/.vst3, ~/.clap, ~/.vst and
# ~/.local. ./install.sh FOLDER is --vst2 FOLDER. An update keeps every
# format the earlier install had, in its folder; --no-NAME removes one. A
# copy of Thudmore in a default folder that no install wrote down is updated
# and written down too. The install writes down what it put where (in
# PREFIX/lib/thudmore), and --uninstall removes that and the folders it made.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tab=$(printf '\t')

# The plug-ins, one line each, tab-separated: NAME, LABEL, FILE (a file or a
# bundle folder), ROOT_FOLDER, USER_FOLDER (under ~), WHEN ("default": what a
# Linux host should see; "asked": only with --NAME), the variables that add
# a folder to a host's search. A new format is one more line here.
plugins="lv2	LV2	thudmore.lv2	/usr/local/lib/lv2	.lv2	default	LV2_PATH
vst3	VST 3	Thudmore.vst3	/usr/local/lib/vst3	.vst3	default	VST3_PATH
clap	CLAP	Thudmore.clap	/usr/lib/clap	.clap	default	CLAP_PATH
vst2	VST 2	Thudmore.so	/usr/local/lib/vst	.vst	asked	LXVST_PATH VST_PATH"
# The render tool runs the Thudmore.so beside it: its own copy, in a folder
# no host scans, and a link to it where the shell finds programs.
tool_files="thudmore-render Thudmore.so"
man_page=thudmore-render.1
# What an install's record may name: anything else it is never asked to remove.
ours="thudmore.lv2 Thudmore.so Thudmore.vst3 Thudmore.clap thudmore-render $man_page"

if [ "$(id -u)" = 0 ]; then
    root=yes
    default_prefix=/usr/local
else
    root=no
    default_prefix=${HOME:-}/.local
fi

# field LINE N: the Nth field of a line of $plugins.
field() { printf '%s\n' "$1" | cut -f "$2"; }
# plugin NAME: its line of $plugins, or nothing.
plugin() {
    printf '%s\n' "$plugins" | while IFS= read -r line; do
        if [ "$(field "$line" 1)" = "$1" ]; then
            printf '%s\n' "$line"
        fi
    done
}
default_folder() {
    if [ $root = yes ]; then field "$1" 4; else echo "${HOME:-}/$(field "$1" 5)"; fi
}
usage_error() {
    echo "install.sh: $1 (try --help)" >&2
    exit 2
}

mode=install
prefix=
asked=
dropped=
old_form=
while [ $# -gt 0 ]; do
    case $1 in
    --uninstall)
        mode=uninstall
        ;;
    --prefix)
        [ $# -ge 2 ] || usage_error "--prefix needs a folder"
        prefix=$2
        shift
        ;;
    -h | --help)
        sed -n '2,18s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    --no-*)
        name=${1#--no-}
        [ -n "$(plugin "$name")" ] || usage_error "unknown option $1"
        dropped="$dropped $name"
        ;;
    --*)
        name=${1#--}
        [ -n "$(plugin "$name")" ] || usage_error "unknown option $1"
        asked="$asked $name"
        # An optional folder: the next word, unless it is an option.
        if [ $# -ge 2 ] && [ -n "$2" ] && [ "${2#-}" = "$2" ]; then
            eval "folder_$name=\$2"
            shift
        fi
        ;;
    -*)
        usage_error "unknown option $1"
        ;;
    *)
        if [ -n "$old_form" ] || [ -n "${folder_vst2:-}" ]; then
            usage_error "one VST 2 folder at most"
        fi
        old_form=$1
        folder_vst2=$1
        asked="$asked vst2"
        ;;
    esac
    shift
done
for name in $dropped; do
    case " $asked " in *" $name "*) usage_error "--$name and --no-$name together" ;; esac
done
given_prefix=$prefix
prefix=${prefix:-$default_prefix}
# The tool's link names its target by this path.
case $prefix in /*) ;; *) prefix=$(pwd)/$prefix ;; esac
tool_dir=$prefix/lib/thudmore
record=$tool_dir/installed

# What the earlier install put where, and the folders made for it.
old_items=
old_folders=
if [ -f "$record" ]; then
    old_items=$(sed -n 's/^item //p' "$record")
    old_folders=$(sed -n 's/^folder //p' "$record")
fi
is_ours() {
    case " $ours " in *" $(basename "$1") "*) true ;; *) false ;; esac
}
# is_thudmore FILE: a file or bundle of Thudmore's own (its maker is in it).
is_thudmore() { grep -rqsi orvelle "$1"; }
on_record() { printf '%s\n' "$old_items" | grep -qxF "$1"; }
# recorded NAME: where the earlier install put the plug-in, or nothing (the
# tool's own Thudmore.so is not the VST 2 plug-in).
recorded() {
    file=$(field "$(plugin "$1")" 3)
    printf '%s\n' "$old_items" | while IFS= read -r p; do
        if [ "$(basename "$p")" = "$file" ] && [ "$(dirname "$p")" != "$tool_dir" ]; then
            dirname "$p"
        fi
    done | head -n 1
}
# stray NAME: a copy of Thudmore's own in the plug-in's default folder that
# no install wrote down (an older release's, or one copied by hand), or
# nothing. Only for the default prefix: another's record is not this one's.
stray() {
    [ -z "$given_prefix" ] || [ "$prefix" = "$default_prefix" ] || return 0
    l=$(plugin "$1")
    p=$(default_folder "$l")/$(field "$l" 3)
    if [ -e "$p" ] && is_thudmore "$p" && ! on_record "$p"; then echo "$p"; fi
}
dropped() { case " $dropped " in *" $1 "*) true ;; *) false ;; esac; }
# wanted NAME: the plug-in is to be installed: by default, when asked for,
# or when the earlier install (or a copy not on record) has it, unless dropped.
wanted() {
    ! dropped "$1" && {
        [ "$(field "$(plugin "$1")" 6)" = default ] ||
            case " $asked " in *" $1 "*) true ;; *) false ;; esac ||
            [ -n "$(recorded "$1")" ] || [ -n "$(stray "$1")" ]
    }
}
# folder_of NAME: the folder given for it, else the earlier install's, else its default.
folder_of() {
    eval "f=\${folder_$1:-}"
    if [ -n "$f" ]; then
        echo "$f"
    elif [ $mode = install ] && [ -n "$(recorded "$1")" ]; then
        recorded "$1"
    else
        default_folder "$(plugin "$1")"
    fi
}
# rmdir_empty: the folders on stdin, deepest first, where nothing is left in them.
rmdir_empty() {
    sort -r | while IFS= read -r d; do
        rmdir "$d" 2>/dev/null || true
    done
}

if [ $mode = uninstall ]; then
    if [ -f "$record" ]; then
        items=$old_items
        folders=$old_folders
        # Copies in the default folders no install wrote down go too.
        for name in $(printf '%s\n' "$plugins" | cut -f 1); do
            p=$(stray "$name")
            if [ -n "$p" ]; then
                echo "Found $p, a copy of Thudmore no install wrote down: removing it too."
                items="$items
$p"
            fi
        done
    else
        # No record: an older release's install, in the folders named here, or
        # without --prefix in those it knew of.
        items=
        folders=
        for name in $(printf '%s\n' "$plugins" | cut -f 1); do
            # Those releases had no VST 3 or CLAP plug-in: one there is not theirs.
            case $name in vst3 | clap) continue ;; esac
            eval "f=\${folder_$name:-}"
            if [ -z "$f" ] && [ -z "$given_prefix" ]; then
                f=$(folder_of "$name")
            fi
            for p in "$f/$(field "$(plugin "$name")" 3)" "$f/thudmore-render"; do
                if [ -n "$f" ] && { [ -e "$p" ] || [ -L "$p" ]; }; then
                    items="$items$p
"
                fi
            done
        done
        items=$(printf '%s' "$items")
    fi
    if [ -z "$items" ]; then
        if [ $root = no ] && [ -f /usr/local/lib/thudmore/installed ]; then
            echo "install.sh: Thudmore is installed for everyone: run sudo ./install.sh --uninstall" >&2
            exit 1
        fi
        echo "There is no Thudmore installed${given_prefix:+ under $prefix}: nothing to remove."
        exit 0
    fi
    problems=no
    left=
    while IFS= read -r p; do
        if ! is_ours "$p"; then
            echo "install.sh: $p is not one of Thudmore's files: left alone." >&2
            problems=yes
        elif [ ! -e "$p" ] && [ ! -L "$p" ]; then
            echo "install.sh: $p was not there." >&2
            problems=yes
        elif rm -rf "$p" 2>/dev/null && [ ! -e "$p" ] && [ ! -L "$p" ]; then
            echo "Removed $p."
        else
            echo "install.sh: cannot remove $p." >&2
            problems=yes
            left="${left}item $p
"
        fi
    done <<ITEMS
$items
ITEMS
    if [ -f "$record" ]; then
        if [ -n "$left" ]; then
            # What is still there stays on record, for a run that can remove it.
            { printf '%s' "$left"; printf '%s\n' "$folders" | sed '/^$/d; s/^/folder /'; } >"$record"
        else
            rm -f "$record"
        fi
    fi
    printf '%s\n' "$folders" | sed '/^$/d' | rmdir_empty
    if [ $problems = yes ]; then
        echo "install.sh: the uninstall is not complete: see above." >&2
        exit 1
    fi
    exit 0
fi

# The Debian package's files are dpkg's: its CLAP plug-in is in /usr/lib/clap,
# the system folder install.sh uses as root too.
if wanted clap && [ "$(folder_of clap)" = /usr/lib/clap ] &&
    [ "$(dpkg-query -W -f='${db:Status-Status}' thudmore 2>/dev/null || true)" = installed ]; then
    echo "install.sh: /usr/lib/clap/Thudmore.clap is the Debian package's: nothing was changed." >&2
    echo "Remove the package first (sudo apt remove thudmore), or give --clap FOLDER or --no-clap." >&2
    exit 1
fi

# Copies not on record, found before this install writes over them.
strays=
for name in $(printf '%s\n' "$plugins" | cut -f 1); do
    p=$(stray "$name")
    [ -z "$p" ] || strays="$strays$name $p
"
done

# The plan: one line per thing to install, FOLDER<tab>NAME<tab>SOURCE, where
# SOURCE is a file or folder of the download, or "link TARGET".
plan=
add() { plan="$plan$1$tab$2$tab$3
"; }
for name in $(printf '%s\n' "$plugins" | cut -f 1); do
    if wanted "$name"; then
        l=$(plugin "$name")
        add "$(folder_of "$name")" "$(field "$l" 3)" "$here/$(field "$l" 3)"
    fi
done
for f in $tool_files; do
    add "$tool_dir" "$f" "$here/$f"
done
add "$prefix/bin" thudmore-render "link $tool_dir/thudmore-render"
add "$prefix/share/man/man1" "$man_page" "$here/$man_page"

while IFS="$tab" read -r folder name source; do
    case $source in "" | link\ *) continue ;; esac
    if [ ! -e "$source" ] || [ ! -r "$source" ]; then
        echo "install.sh: $source is missing: run install.sh from the unpacked Thudmore folder." >&2
        exit 1
    fi
done <<PLAN
$plan
PLAN

# cannot_write FOLDER: said, with what this run made taken back.
cannot_write() {
    discard
    echo "install.sh: cannot write in $1: nothing was changed." >&2
    if [ $root = no ]; then
        echo "To install there, run it as root: sudo ./install.sh" >&2
    fi
    exit 1
}
made=
discard() {
    printf '%s' "$plan" | while IFS="$tab" read -r folder name source; do
        rm -rf "$folder/$name.new"
    done
    rm -f "$record.new"
    printf '%s' "$made" | rmdir_empty
}
# As root (sudo ./install.sh --lv2 ~/.lv2), what this run makes belongs to
# the owner of the folder it is made in: a user must not be left a folder of root's.
give_away() {
    if [ $root = yes ]; then
        chown -h -R --reference="$(dirname "$1")" "$1" 2>/dev/null || true
    fi
}

# Every folder, then every file beside its final name, so a failure leaves
# all as it was.
while IFS="$tab" read -r folder name source; do
    [ -n "$folder" ] || continue
    d=$folder
    new=
    while [ ! -e "$d" ] && [ ! -L "$d" ]; do
        new="$new$d
"
        d=$(dirname "$d")
    done
    mkdir -p "$folder" 2>/dev/null || cannot_write "$folder"
    made="$made$new"
    printf '%s' "$new" | sort | while IFS= read -r d; do give_away "$d"; done
done <<PLAN
$plan
PLAN
while IFS="$tab" read -r folder name source; do
    [ -n "$folder" ] || continue
    rm -rf "$folder/$name.new" 2>/dev/null || cannot_write "$folder"
    case $source in
    link\ *) ln -s "${source#link }" "$folder/$name.new" 2>/dev/null || cannot_write "$folder" ;;
    *) cp -R "$source" "$folder/$name.new" 2>/dev/null || cannot_write "$folder" ;;
    esac
    case $name in
    *.1) chmod 644 "$folder/$name.new" ;;
    *) [ -d "$folder/$name.new" ] || [ -L "$folder/$name.new" ] || chmod 755 "$folder/$name.new" ;;
    esac
    give_away "$folder/$name.new"
done <<PLAN
$plan
PLAN

# The record: what this install put where, and the folders made for it (an
# earlier install's too, as they go when empty again).
absolute() { (cd "$1" && pwd); }
new_items=$(printf '%s' "$plan" | while IFS="$tab" read -r folder name source; do
    echo "$(absolute "$folder")/$name"
done)
all_folders=$(
    printf '%s' "$made" | while IFS= read -r d; do absolute "$d"; done
    printf '%s\n' "$old_folders" | sed '/^$/d'
)
{
    printf '%s\n' "$new_items" | sed 's/^/item /'
    printf '%s\n' "$all_folders" | sort -u | sed 's/^/folder /'
} >"$record.new" 2>/dev/null || cannot_write "$tool_dir"
give_away "$record.new"

# Into place. An older bundle goes whole: a host must never see half of each.
while IFS="$tab" read -r folder name source; do
    [ -n "$folder" ] || continue
    rm -rf "$folder/$name.old"
    if [ -e "$folder/$name" ] || [ -L "$folder/$name" ]; then
        mv "$folder/$name" "$folder/$name.old"
    fi
    mv "$folder/$name.new" "$folder/$name"
    rm -rf "$folder/$name.old"
done <<PLAN
$plan
PLAN
mv -f "$record.new" "$record"
# What the earlier install put where this one did not go: hosts must not find
# two copies.
printf '%s\n' "$old_items" | while IFS= read -r p; do
    if [ -n "$p" ] && is_ours "$p" && ! printf '%s\n' "$new_items" | grep -qxF "$p"; then
        rm -rf "$p" && echo "Removed $p, from the earlier install."
    fi
done
printf '%s\n' "$old_folders" | sed '/^$/d' | rmdir_empty
# A copy no install wrote down: replaced by this version and now on record,
# or, where this install put the format elsewhere or was told --no-NAME, gone.
printf '%s' "$strays" | while read -r name p; do
    if printf '%s\n' "$new_items" | grep -qxF "$p"; then
        echo "Updated $p, a copy of Thudmore no install wrote down; it is on record now (--no-$name removes it)."
    else
        rm -rf "$p" && echo "Removed $p, a copy of Thudmore no install wrote down."
    fi
done

if [ "$(dpkg-query -W -f='${db:Status-Status}' thudmore 2>/dev/null || true)" = installed ]; then
    echo "Note: Thudmore's Debian package is installed too (in /usr/lib): hosts will list"
    echo "Thudmore twice. Keep one: sudo apt remove thudmore, or ./install.sh --uninstall."
    echo
fi
echo "Installed Thudmore @VERSION@:"
for name in $(printf '%s\n' "$plugins" | cut -f 1); do
    if wanted "$name"; then
        l=$(plugin "$name")
        echo "  $(field "$l" 2): $(absolute "$(folder_of "$name")")/$(field "$l" 3)"
    fi
done
echo "  thudmore-render: $prefix/bin/thudmore-render (man thudmore-render)"

# Where the hosts find each plug-in.
for name in $(printf '%s\n' "$plugins" | cut -f 1); do
    wanted "$name" || continue
    l=$(plugin "$name")
    label=$(field "$l" 2)
    folder=$(absolute "$(folder_of "$name")")
    echo
    case $name:$folder in
    vst2:/usr/local/lib/vst | vst2:/usr/lib/vst)
        cat <<TEXT
Ardour, Audacity and most other Linux hosts look in $folder by themselves:
start your host or have it scan for plug-ins again. In Audacity, enable
Thudmore under Effect > Plugin Manager.
TEXT
        ;;
    "vst2:${HOME:-}/.vst")
        cat <<TEXT
Audacity looks in $folder by itself: enable Thudmore under Effect > Plugin
Manager. Ardour does not: add $folder under Preferences > Plugins > VST, or
start it with LXVST_PATH=$folder.
TEXT
        ;;
    vst2:*)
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
    *)
        if [ "$folder" = "$(field "$l" 4)" ] || [ "$folder" = "${HOME:-}/$(field "$l" 5)" ] ||
            [ "$folder" = "/usr/lib/${name}" ]; then
            echo "$label hosts look in $folder by themselves: restart your host, or have it rescan."
        else
            vars=
            for v in $(field "$l" 7); do vars="$vars $v=$folder"; done
            echo "$label hosts do not look in $folder by themselves: start your host with"
            echo "${vars# } in the environment (add the usual folders after a colon)."
        fi
        ;;
    esac
done
for name in $(printf '%s\n' "$plugins" | cut -f 1); do
    if [ -n "$(recorded "$name")" ] && wanted "$name" && [ "$(field "$(plugin "$name")" 6)" != default ]; then
        case " $asked " in *" $name "*) ;; *)
            echo
            echo "The $(field "$(plugin "$name")" 2) plug-in is kept, as the earlier install had it: --no-$name removes it."
            ;;
        esac
    fi
done
if ! wanted vst2; then
    echo
    echo "The VST 2 plug-in is left out: its instances share one setting, and hosts"
    echo "would list Thudmore once more. For a host without LV2, VST 3 or CLAP, add"
    echo "--vst2 (to $(default_folder "$(plugin vst2)"), or --vst2 FOLDER)."
fi
echo
case ":${PATH:-}:" in
*":$prefix/bin:"*) ;;
*) echo "$prefix/bin is not in your PATH: add it, or run $prefix/bin/thudmore-render." ;;
esac
cat <<TEXT
To render sound files (it needs libsndfile: libsndfile1 on Debian and Ubuntu):
  thudmore-render IN.wav OUT.wav --amount 0.6

To remove it all: ./install.sh --uninstall${given_prefix:+ --prefix $prefix}
TEXT
