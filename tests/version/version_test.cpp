/*
 * Runs each built program with its version flags and checks that it exits with 0 and prints
 * exactly the project's version line on standard output.
 */
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

struct Printed {
    // Exit code, or -1 when the pipe could not be opened or the shell did not exit normally.
    int status;
    std::string out;
};

Printed runProgram(const std::string& program, const std::string& flag) {
    // The quotes let the path hold spaces; standard error is dropped, so only standard output is
    // compared.
    const std::string command = "'" + program + "' " + flag + " </dev/null 2>/dev/null";
    Printed printed{-1, ""};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return printed;
    }
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        printed.out.append(chunk, n);
    }
    const int status = pclose(pipe);
    printed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return printed;
}

TEST(Version, ProgramsPrintTheProjectVersion) {
    const std::string expected = std::string("v") + OXIV_PROJECT_VERSION + "-" + OXIV_PROJECT_VERSION_TAG + "\n";
    for (const char* program : {OXIV_CLI_PROGRAM, OXIV_CARDID_PROGRAM}) {
        for (const char* flag : {"-v", "--version"}) {
            const Printed printed = runProgram(program, flag);
            EXPECT_EQ(printed.status, 0) << program << " " << flag;
            EXPECT_EQ(printed.out, expected) << program << " " << flag;
        }
    }
}

} // namespace
