#!/usr/bin/env bash
# Thudmore.clap of this build tree exports clap_entry alone and, on Windows,
# imports only system DLLs (see check_exports); on Linux every symbol is bound
# as it loads.
# Environment, set by tests/clap/CMakeLists.txt: CLAP_FILE, CLAP_WORK.
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$CLAP_WORK"

check_exports "$CLAP_FILE" clap_entry
if [[ $(head -c 2 "$CLAP_FILE") != MZ ]]; then
    readelf -d "$CLAP_FILE" | grep -q 'FLAGS.*BIND_NOW\|FLAGS_1.*NOW' || fail "not bound at load (-z now)"
fi
((failures == 0))
