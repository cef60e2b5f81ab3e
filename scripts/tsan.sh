#!/usr/bin/env bash
# ThreadSanitizer build and run of the tests that use threads: the device
# watcher, the view models and windows, the program shell, the dialogs and
# the download dialog. Run from anywhere; builds in build-tsan.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# The preset carries TSAN_OPTIONS, also for the build: test discovery runs the
# test programs. Qt's own races are suppressed in tsan.supp.

programs=(
    device_watcher_test
    views_viewmodel_test views_mainviewmodel_test views_mainwindow_test
    app_shell_test app_singleinstance_test
    dialogs_test
    download_tests downloaddlg_test
)

cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target "${programs[@]}"
labels=$(IFS='|'; echo "${programs[*]}")
ctest --preset tsan -j "$jobs" -L "^(${labels})\$"
