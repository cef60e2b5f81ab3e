/*
 * Makes uniquely named folders and removes whole trees, going on past entries that cannot be
 * removed.
 */
#include "tempdir.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <stdlib.h>
#include <vector>

namespace testsupport {
namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

} // namespace

std::string makeTempDir(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base && *base ? base : "/tmp") + "/oxiv-" + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

void removeTree(const std::string& path) {
    // A failed makeTempDir gives an empty path, which ends here.
    if (path.empty() || path == "/") {
        return;
    }
    // Contents come before their folder, which must be empty to be removed; symbolic links are
    // removed, not followed.
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

} // namespace testsupport
