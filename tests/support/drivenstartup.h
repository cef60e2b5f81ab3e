// The program's own start-up (runOxiv) for a program that drives it from
// inside (the user journey, the Windows pictures). Link the start-up library (app).
#pragma once

#include "shell.h"
#include "singleapplication.h"

#include <cstdio>

namespace testsupport {

// Without the update check (there is no maker's server to ask) and without
// mounting again what an earlier run left (the cards are the driver's); a
// second instance for the user ends at once with 1, saying so as name.
inline StartupOptions drivenStartup(const char* name) {
    StartupOptions startup;
    startup.finishPendingMounts = false;
    startup.updateCheck = false;
    startup.secondary = [name](SingleApplication&) {
        std::fprintf(stderr, "%s: another instance runs for this user\n", name);
        return 1;
    };
    return startup;
}

} // namespace testsupport
