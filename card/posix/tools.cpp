// The mount tools, run without a shell, and the clock they are timed by.
#include "platform.h"
#include "posix/backend.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace posixbackend {

namespace {

std::string firstExecutable(std::initializer_list<const char*> candidates) {
    for (const char* candidate : candidates) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

Tools systemTools() {
    return {firstExecutable({"/usr/bin/mount", "/bin/mount"}), firstExecutable({"/usr/bin/umount", "/bin/umount"}),
            firstExecutable({"/usr/bin/udisksctl"}), 15000};
}

std::mutex toolsMutex;
std::unique_ptr<Tools> chosenTools;

// What a tool run as another user starts with: that user's groups and a
// plain environment of its own, nothing of root's.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::vector<std::string> environment;
};

bool lookUpUser(uid_t uid, User* user) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    user->uid = found->pw_uid;
    user->gid = found->pw_gid;
    int count = 64;
    user->groups.resize(size_t(count));
    if (getgrouplist(found->pw_name, found->pw_gid, user->groups.data(), &count) < 0) {
        user->groups.resize(size_t(count));
        if (getgrouplist(found->pw_name, found->pw_gid, user->groups.data(), &count) < 0) {
            return false;
        }
    }
    user->groups.resize(size_t(count));
    const std::string name = found->pw_name;
    user->environment = {"PATH=/usr/bin:/bin", "HOME=" + std::string(found->pw_dir ? found->pw_dir : "/"),
                         "USER=" + name, "LOGNAME=" + name, "LANG=C"};
    return true;
}

} // namespace

Tools tools() {
    std::lock_guard<std::mutex> lock(toolsMutex);
    if (!chosenTools) {
        chosenTools.reset(new Tools(systemTools()));
    }
    return *chosenTools;
}

uint32_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

void pause(uint32_t milliseconds) {
    timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// Runs a tool without a shell and without a PATH lookup, silently, in a process
// group of its own so that a hanging tool can be ended with its helpers.
ToolResult runTool(const std::string& tool, const std::vector<std::string>& arguments, uint32_t limitMs, uid_t asUser) {
    if (tool.empty() || tool[0] != '/' || access(tool.c_str(), X_OK) != 0) {
        fail(ENOENT);
        return ToolResult::Refused;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Looked up before the fork: the child of a threaded program may only make system calls.
    const bool switchUser = asUser != 0 && geteuid() == 0;
    User user;
    if (switchUser && !lookUpUser(asUser, &user)) {
        fail(ESRCH);
        return ToolResult::Refused;
    }
    std::vector<char*> environment;
    for (std::string& variable : user.environment) {
        environment.push_back(&variable[0]);
    }
    environment.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        fail(errno);
        return ToolResult::Refused;
    }
    if (child == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        if (switchUser) {
            // Groups first, then the group, then the user: each step needs root's rights still.
            if (setgroups(user.groups.size(), user.groups.data()) != 0 ||
                setresgid(user.gid, user.gid, user.gid) != 0 || setresuid(user.uid, user.uid, user.uid) != 0) {
                _exit(126);
            }
            execve(argv[0], argv.data(), environment.data());
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(child, child);
    const uint32_t start = nowMs();
    // Woken the moment the tool ends: a mount that is back is not slept on. Where
    // the system has no process descriptors, asked in growing steps instead.
#ifdef SYS_pidfd_open
    const int ending = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#else
    const int ending = -1;
#endif
    uint32_t step = 1;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            if (ending >= 0) {
                close(ending);
            }
            if (ended != child) {
                // Without its exit status nothing is known of what the tool did.
                fail(errno);
                return ToolResult::Refused;
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                return ToolResult::Done;
            }
            fail(EBUSY);
            return ToolResult::Refused;
        }
        const uint32_t elapsed = nowMs() - start;
        if (elapsed >= limitMs) {
            break;
        }
        if (ending >= 0) {
            pollfd end{ending, POLLIN, 0};
            poll(&end, 1, static_cast<int>(limitMs - elapsed));
        } else {
            pause(step);
            step = step < 16 ? step * 2 : 20;
        }
    }
    if (ending >= 0) {
        close(ending);
    }
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    // A tool stuck in the kernel cannot die at once; it is not waited for long.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            break;
        }
        pause(10);
    }
    fail(ETIMEDOUT);
    return ToolResult::Hung;
}

} // namespace posixbackend

void FSI_SetMountTools(const FSI_MountTools* chosen) {
    std::lock_guard<std::mutex> lock(posixbackend::toolsMutex);
    if (!chosen) {
        posixbackend::chosenTools.reset();
        return;
    }
    posixbackend::chosenTools.reset(
        new posixbackend::Tools{chosen->mount ? chosen->mount : "", chosen->umount ? chosen->umount : "",
                                chosen->udisksctl ? chosen->udisksctl : "", chosen->timeLimitMs});
}
