#!/usr/bin/env bash
# ThreadSanitizer build and run of the tests that use threads or Qt: the
# device watcher, the view models and windows, the program shell, the dialogs,
# the download dialog, the About box, the update check and the desktop's view.
# Run from anywhere; builds in build-tsan. Further arguments go to ctest, e.g.
#   OXIV_JOBS=6 scripts/tsan.sh --repeat until-fail:20
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${OXIV_JOBS:-$(nproc)}
# The preset carries TSAN_OPTIONS, also for the build: test discovery runs the
# test programs. Qt's own races are suppressed in tsan.supp.

programs=(
    device_watcher_test
    views_viewmodel_test views_mainviewmodel_test views_mainwindow_test views_accessibility_test
    app_shell_test app_singleinstance_test
    dialogs_test
    download_tests downloaddlg_test
    about_test update_test i18n_test
    desktop_manual_choice_test desktop_hidpi_test
)

cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target "${programs[@]}"
labels=$(IFS='|'; echo "${programs[*]}")
ctest --preset tsan -j "$jobs" -L "^(${labels})\$" "$@"
