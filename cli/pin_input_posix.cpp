/*
 * Reads one PIN line from the given stream, with echo off while it reads if that stream is a
 * terminal. The terminal's settings are kept in globals because a signal handler receives only the
 * signal number. Handlers go in before echo goes off and come out after it is back, so an
 * interrupt in between still restores the terminal.
 */
#include "cli.h"

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

// An interrupted prompt must not leave the terminal without echo.
const int HANDLED_SIGNALS[] = {SIGINT, SIGTERM};
constexpr int HANDLED_SIGNAL_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];
int gTerminal = -1;
termios gSaved{};
// Entry i holds the earlier action for HANDLED_SIGNALS[i], stored before the handler replaces it.
struct sigaction gPrevious[HANDLED_SIGNAL_COUNT];
bool gInstalled[HANDLED_SIGNAL_COUNT];

extern "C" void restoreTerminalAndReraise(int signal) {
    tcsetattr(gTerminal, TCSANOW, &gSaved);
    for (int i = 0; i < HANDLED_SIGNAL_COUNT; ++i) {
        if (HANDLED_SIGNALS[i] == signal) {
            sigaction(signal, &gPrevious[i], nullptr);
        }
    }
    // Delivered once this handler returns, with the previous disposition.
    raise(signal);
}

void installHandlers() {
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndReraise;
    sigemptyset(&action.sa_mask);
    for (int signal : HANDLED_SIGNALS) {
        // Blocks both signals while the handler runs, so SIGTERM cannot cut into a restore begun
        // by SIGINT.
        sigaddset(&action.sa_mask, signal);
    }
    for (int i = 0; i < HANDLED_SIGNAL_COUNT; ++i) {
        gInstalled[i] = false;
        struct sigaction previous {};
        // A signal the caller ignores stays ignored.
        if (sigaction(HANDLED_SIGNALS[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;
        }
        gPrevious[i] = previous;
        gInstalled[i] = sigaction(HANDLED_SIGNALS[i], &action, nullptr) == 0;
    }
}

void removeHandlers() {
    for (int i = 0; i < HANDLED_SIGNAL_COUNT; ++i) {
        // Skips signals left ignored or whose handler failed to install.
        if (gInstalled[i]) {
            sigaction(HANDLED_SIGNALS[i], &gPrevious[i], nullptr);
            gInstalled[i] = false;
        }
    }
}

} // namespace

int readPinFromInput(std::FILE* in, std::FILE* prompt, char* buffer, int capacity) {
    const int fd = fileno(in);
    termios saved{};
    const bool terminal = fd >= 0 && isatty(fd) && tcgetattr(fd, &saved) == 0;
    if (terminal) {
        // Both globals must be set before a handler can run.
        gTerminal = fd;
        gSaved = saved;
        installHandlers();
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards unread input typed before the prompt.
        tcsetattr(fd, TCSAFLUSH, &quiet);
        std::fputs("PIN: ", prompt);
        std::fflush(prompt);
    }
    const bool read = std::fgets(buffer, capacity, in) != nullptr;
    if (terminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        removeHandlers();
        std::fputs("\n", prompt);
    }
    return read ? pinLineLength(buffer, capacity, std::feof(in) != 0) : -1;
}
