// What the benchmarks that serve a card with cardsim share: where the built
// programs are, and running one of them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline std::string binDir() {
    const char* dir = std::getenv("OXIV_BIN_DIR");
    return dir && *dir ? dir : OXIV_BENCH_BIN_DIR;
}

// Runs a command line and returns its first output line; false when it failed.
inline bool runLine(const std::string& command, std::string* line) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return false;
    }
    char buffer[4096] = {0};
    std::string all;
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        all += buffer;
    }
    const int status = pclose(pipe);
    if (line) {
        *line = all.substr(0, all.find('\n'));
    }
    if (status != 0) {
        std::fprintf(stderr, "failed: %s\n%s", command.c_str(), all.c_str());
    }
    return status == 0;
}

} // namespace bench
