#!/usr/bin/env bash
# ThreadSanitizer build and run of the tests that use threads or Qt: the
# device watcher, the view models and windows, the program shell, the dialogs,
# the download dialog, the About box, the update check and the desktop's view.
# Run from anywhere; builds in build-tsan. Further arguments go to ctest, e.g.
#   OXIV_JOBS=6 scripts/tsan.sh --repeat until-fail:20
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${OXIV_JOBS:-$(nproc)}
# Test discovery runs the test programs during the build, so the options must
# already hold there. Qt's own races are suppressed in tsan.supp.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizer/tsan.supp"

programs=(
    device_watcher_test
    views_viewmodel_test views_mainviewmodel_test views_mainwindow_test views_accessibility_test
    app_shell_test app_singleinstance_test
    dialogs_test
    download_tests downloaddlg_test
    about_test update_test i18n_test
    desktop_manual_choice_test desktop_hidpi_test
)

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOXIV_TSAN=ON -DOXIV_BUILD_SIM=ON -DOXIV_BUILD_GUI=ON -DOXIV_BUILD_TESTS=ON

# Only the programs this tree has (some areas may not be there yet).
known=$(cmake --build build-tsan --target help | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p')
targets=()
for p in "${programs[@]}"; do
    if grep -qx "$p" <<<"$known"; then
        targets+=("$p")
    else
        echo "tsan: $p is not part of this build, skipped"
    fi
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "tsan: none of the threaded test programs is part of this build" >&2
    exit 1
fi

cmake --build build-tsan -j "$jobs" --target "${targets[@]}"
labels=$(IFS='|'; echo "${targets[*]}")
ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L "^(${labels})\$" "$@"
