# Shared by the screenshot scripts: source it after setting root and build.

# Runs a Qt program on the display, or under Xvfb when there is none.
run() {
    if [ -n "${DISPLAY:-}" ]; then
        QT_QPA_PLATFORM=xcb "$@"
    else
        xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$@"
    fi
}

# Builds lang.*.qm where the build has the translations target.
build_translations() {
    if grep -qw translations <<<"$(cmake --build "$build" --target help)"; then
        cmake --build "$build" --target translations
    fi
}
