#!/usr/bin/env bash
# Writes the downloads' read-me to stdout: the README as plain text, made by
# pandoc (packaging/readme.lua), so the two cannot disagree.
# usage: readme.sh VERSION [README.md]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
THUDMORE_VERSION=$1 pandoc -f gfm -t plain --columns=76 --lua-filter="$here/readme.lua" \
    "${2:-$here/../README.md}"
