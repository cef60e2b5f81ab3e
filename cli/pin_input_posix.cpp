#include "cli.h"

#include <termios.h>
#include <unistd.h>

int readPinFromInput(std::FILE* in, std::FILE* prompt, char* buffer, int capacity) {
    const int fd = fileno(in);
    termios saved{};
    const bool terminal = fd >= 0 && isatty(fd) && tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
        std::fputs("PIN: ", prompt);
        std::fflush(prompt);
    }
    const bool read = std::fgets(buffer, capacity, in) != nullptr;
    if (terminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        std::fputs("\n", prompt);
    }
    return read ? pinLineLength(buffer, capacity, std::feof(in) != 0) : -1;
}
