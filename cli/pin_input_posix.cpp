#include "card.h"
#include "cli.h"

#include <cstring>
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
    if (!read) {
        return -1;
    }
    int length = static_cast<int>(std::strlen(buffer));
    const bool wholeLine = length > 0 && buffer[length - 1] == '\n';
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) {
        buffer[--length] = '\0';
    }
    if (!wholeLine && !std::feof(in)) {
        // Longer than any PIN can be; never send a truncated one.
        cardWipeSecret(buffer, static_cast<uint32_t>(capacity));
        return -1;
    }
    return length;
}
