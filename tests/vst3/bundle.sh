#!/usr/bin/env bash
# The VST 3 bundle of this build tree: the one module in its platform's
# folder, exporting the module entry points alone (see check_exports).
# Environment, set by tests/vst3/CMakeLists.txt: VST3_BUNDLE, VST3_WORK.
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$VST3_WORK"

modules=$(cd "$VST3_BUNDLE" && find . -type f | sort)
case $modules in
./Contents/x86_64-linux/Thudmore.so)
    check_exports "$VST3_BUNDLE/Contents/x86_64-linux/Thudmore.so" GetPluginFactory ModuleEntry ModuleExit ;;
./Contents/x86_64-win/Thudmore.vst3)
    check_exports "$VST3_BUNDLE/Contents/x86_64-win/Thudmore.vst3" GetPluginFactory InitDll ExitDll ;;
*) fail "the bundle holds: $modules" ;;
esac
((failures == 0))
