// Runs the real programs as child processes, with their standard streams in
// files so that daemons they start cannot keep a pipe open.
#pragma once

#include "tempdir.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

struct RunResult {
    int status = -1; // exit status; -1 when killed or not started
    bool timedOut = false;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
    std::string describe() const; // for failure messages
};

struct RunOptions {
    std::string input;            // written to standard input
    std::string argv0;            // the name the program sees; empty = the path
    int timeoutSeconds = 180;     // the child is killed after this
    std::vector<std::string> env; // extra NAME=VALUE entries
};

class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool start(const std::vector<std::string>& argv, const RunOptions& options = {});
    RunResult wait();
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    std::string dir_;
    int timeoutSeconds_ = 180;
    std::chrono::steady_clock::time_point started_;
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Path of a program beside the built ones, or found in PATH (also root's sbin).
std::string builtProgram(const std::string& name);
std::string systemProgram(const std::string& name);

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& data);
using testsupport::makeTempDir;
using testsupport::removeTree;

} // namespace e2e
