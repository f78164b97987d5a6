#!/usr/bin/env bash
# Writes thudmore-render's manual page to stdout, made by help2man from the
# tool's own --help, so the two cannot disagree. SOURCE_DATE_EPOCH, when
# set, gives its date.
# usage: man_page.sh THUDMORE_RENDER VERSION
set -euo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$2
here=$(cd "$(dirname "$0")" && pwd)
# help2man finds the synopsis after "Usage:", which --help writes in lower case.
wrapper=$(mktemp -d)
trap 'rm -rf "$wrapper"' EXIT
cat >"$wrapper/thudmore-render" <<SH
#!/bin/sh
"$tool" "\$@" | sed '1s/^usage:/Usage:/'
SH
chmod 755 "$wrapper/thudmore-render"
help2man --no-info --no-discard-stderr --version-string="$version" \
    --source="Thudmore $version" --manual="Thudmore" \
    --include="$here/thudmore-render.h2m" "$wrapper/thudmore-render"
