/*
 * Runs a program as a child whose standard streams are files in a temporary folder, and gathers
 * exit status, output and run time into one result. start prepares the folder, arguments and
 * environment before it forks; wait polls the child until it ends or its time is up, then reads
 * the files and deletes the folder. A caller that has work to do meanwhile uses the two steps
 * itself, while run joins them. The remaining helpers read and write whole files and locate
 * programs.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

std::string RunResult::describe() const {
    std::ostringstream text;
    text << "exit " << status << (timedOut ? " (killed after the time-out)" : "") << ", " << elapsed.count()
         << " ms\n--- stdout ---\n"
         << out << "\n--- stderr ---\n"
         << err;
    return text.str();
}

// Reads to the end of the stream without asking for a size first, so it also works on /proc files,
// which report none. A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return bool(out);
}

std::string systemProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Appended last, so a program found through PATH wins over one in these folders.
    path += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        // An unset PATH makes the list begin with a colon and so with an empty entry. It is
        // skipped, as it would otherwise look for the program in the root folder.
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

std::string builtProgram(const std::string& name) {
    // The build's own folder unless the environment names another one.
    const char* dir = std::getenv("OXIV_BIN_DIR");
    // A variable that is set but empty counts as unset. The path is only put together here;
    // whether the program exists is left to the caller.
    return std::string(dir && *dir ? dir : OXIV_E2E_BIN_DIR) + "/" + name;
}

Process::~Process() {
    if (pid_ > 0) {
        // A child nobody waited for is killed first, so that wait() returns soon. wait() then
        // reaps it and removes its folder.
        kill(pid_, SIGKILL);
        wait();
    }
}

bool Process::start(const std::vector<std::string>& argv, const RunOptions& options) {
    // One object runs one child at a time; it can be started again once wait() has reset pid_.
    if (argv.empty() || pid_ > 0) {
        return false;
    }
    dir_ = makeTempDir("run");
    // The whole input is on disk before the child exists, so the child reads it to the end without
    // the parent having to feed it.
    if (dir_.empty() || !writeFile(dir_ + "/in", options.input)) {
        return false;
    }
    timeoutSeconds_ = options.timeoutSeconds;
    std::vector<std::string> args = argv;
    if (!options.argv0.empty()) {
        // Changes only the name the child sees as its own. The file to execute is still taken from
        // argv[0] below.
        args[0] = options.argv0;
    }
    std::vector<char*> cargs;
    // cargs and cenv point into the strings of args and envStrings, so neither vector may change
    // between here and execve.
    for (std::string& a : args) {
        cargs.push_back(a.data());
    }
    cargs.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), options.env.begin(), options.env.end());
    std::vector<char*> cenv;
    for (std::string& e : envStrings) {
        cenv.push_back(e.data());
    }
    cenv.push_back(nullptr);
    const std::string program = argv[0];
    // All paths are built before the fork, which leaves the child with little more than system
    // calls to make.
    const std::string in = dir_ + "/in", out = dir_ + "/out", err = dir_ + "/err";

    // Taken before the fork, so both the run time and the time limit include starting the program.
    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ < 0) {
        return false;
    }
    if (pid_ == 0) {
        // Own process group, so a time-out can end what it started too.
        setpgid(0, 0);
        int fdIn = open(in.c_str(), O_RDONLY);
        int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0) {
            // _exit skips the exit handlers and stream buffers copied from the parent, which would
            // otherwise run or be written twice.
            _exit(126);
        }
        dup2(fdIn, STDIN_FILENO);
        dup2(fdOut, STDOUT_FILENO);
        dup2(fdErr, STDERR_FILENO);
        execve(program.c_str(), cargs.data(), cenv.data());
        // Reached only when execve fails. Standard error is already the file, so the caller gets
        // status 127 with the reason in err, although start returned true.
        dprintf(STDERR_FILENO, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    return true;
}

RunResult Process::wait() {
    RunResult result;
    if (pid_ <= 0) {
        result.err = "not started";
        return result;
    }
    // The limit counts from the start of the child, not from this call.
    const auto deadline = started_ + std::chrono::seconds(timeoutSeconds_);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which lets the loop check the deadline
        // between polls.
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    // The number may be reused by the system once the child is reaped, so it is forgotten here and
    // the destructor cannot kill a stranger.
    pid_ = -1;
    // A child ended by a signal or by the time limit keeps the status -1.
    if (!result.timedOut && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.out = readFile(dir_ + "/out");
    result.err = readFile(dir_ + "/err");
    removeTree(dir_);
    return result;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    Process process;
    if (!process.start(argv, options)) {
        RunResult failed;
        failed.err = "could not start " + (argv.empty() ? std::string("nothing") : argv[0]);
        return failed;
    }
    return process.wait();
}

} // namespace e2e
