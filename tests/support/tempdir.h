// Temporary folders for tests that run without Qt.
#pragma once

#include <string>

namespace testsupport {

// A new empty folder under $TMPDIR (or /tmp) named oxiv-<tag>-XXXXXX; empty on failure.
std::string makeTempDir(const std::string& tag);

// Removes the tree below path and path itself. Stays on one file system: a mount
// left inside (a test that failed before it unmounted) is never walked into.
void removeTree(const std::string& path);

// A temporary folder that is removed with everything in it when it goes.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "test") : path_(makeTempDir(tag)) {}
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace testsupport
