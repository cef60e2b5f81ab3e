// Invariant checks shared by the harnesses: a violation aborts, so libFuzzer
// keeps the input. The message goes to a copy of the original standard error
// taken at start-up, because the runs discard the targets' own output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace fuzzcheck {

inline int& reportFd() {
    static int fd = -1;
    return fd;
}

// Call from LLVMFuzzerInitialize, before libFuzzer closes standard error.
inline void init() {
    if (reportFd() < 0) {
        reportFd() = dup(2);
    }
}

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    char message[512];
    int length = std::snprintf(message, sizeof message, "%s:%d: invariant violated: %s\n", file, line, what);
    if (length > 0) {
        const int fd = reportFd() >= 0 ? reportFd() : 2;
        ssize_t ignored = write(fd, message, std::strlen(message));
        (void)ignored;
    }
    std::abort();
}

} // namespace fuzzcheck

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fuzzcheck::fail(__FILE__, __LINE__, #condition);                                                           \
        }                                                                                                              \
    } while (0)
