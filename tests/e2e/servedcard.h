// A simulated card served as a real device for the end-to-end tests: created
// and served by cardsim, as a FUSE file or as a loop device over it, with an
// optional read-only view of its file system; torn down even when a test fails.
#pragma once

#include "process.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace e2e {

enum class Medium { FuseFile, LoopDevice };
const char* mediumName(Medium medium);

// Empty when the machine can do it, else why not (for GTEST_SKIP).
std::string fuseMissing();
std::string loopMissing();
std::string viewMissing();

class ServedCard {
public:
    ServedCard() = default;
    ~ServedCard();
    ServedCard(const ServedCard&) = delete;
    ServedCard& operator=(const ServedCard&) = delete;

    // Creates a 64 MiB card with the given create options and serves it. Empty on
    // success, else what went wrong.
    std::string setUp(Medium medium, const std::vector<std::string>& createOptions = {});

    const std::string& device() const { return device_; } // what oxivcli is given
    const std::string& image() const { return image_; }
    const std::string& dir() const { return dir_; }

    RunResult cli(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    // cardsim SUB IMAGE ARGS...
    RunResult cardsim(const std::string& sub, const std::vector<std::string>& args = {}) const;
    // cardsim state, parsed; a null value with *error on failure.
    nlohmann::json state(std::string* error) const;

    // Mounts the card's file system read-only with fusefat; returns the folder.
    std::string mountView(std::string* error);
    void unmountView();

    // One 512-byte block of the device, read unbuffered.
    bool readBlock(uint64_t offset, std::string* data, std::string* error) const;

private:
    std::string dir_;
    std::string image_;
    std::string fuseFile_;
    std::string device_;
    std::string view_;
    bool served_ = false;
};

// A file in a folder tree whose name matches case-insensitively; empty if none.
std::string findFile(const std::string& root, const std::string& name);

} // namespace e2e
