// Linked into the tests that use the system's volumes: holds the machine-wide
// lock file named by OXIV_SYSTEM_VOLUMES_LOCK while the tests run, so that a
// second ctest run on this machine waits instead of meeting their cards. Test
// discovery only lists the tests and takes no lock.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class SystemVolumesLock : public ::testing::Environment {
public:
    void SetUp() override {
        const char* path = std::getenv("OXIV_SYSTEM_VOLUMES_LOCK");
        if (!path || !*path) {
            return;
        }
        fd_ = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0) {
            std::fprintf(stderr, "cannot open the lock file %s: %s; running without it\n", path, std::strerror(errno));
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    void TearDown() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new SystemVolumesLock);

} // namespace
