# Sourced by the test scripts, after set -euo pipefail:
#     source "$(dirname "$0")/../support/checks.sh" WORK
# empties the work folder WORK (as $work) and defines fail, which reports one
# failed check and lets the script go on to the next; the script ends with
# ((failures == 0)).
work=$1
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
