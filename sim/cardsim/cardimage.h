// A card image with its state file, opened for one process, and the requests
// that both a running server and the one-shot commands carry out on it.
#pragma once

#include "control.h"
#include "firmware.h"
#include "storage.h"
#include "util.h"

#include <memory>
#include <mutex>
#include <string>

namespace cardsim {

class CardImage {
public:
    // Locks the image, opens it and loads its state; *busy when another cardsim has it.
    bool open(const ImagePaths& paths, bool* busy, std::string* error);
    sim::Card& card() { return *card_; }
    sim::FileStorage& storage() { return *storage_; }
    const ImagePaths& paths() const { return paths_; }
    // Safe from any thread.
    bool save(std::string* error);

private:
    ImagePaths paths_;
    ImageLock lock_;
    std::unique_ptr<sim::FileStorage> storage_;
    std::unique_ptr<sim::Card> card_;
    std::mutex saveMutex_;
};

// Carries out one control request ("state", "record", "unplug", "plug",
// "fault") on the card. *changed tells whether the persistent state may have
// changed. Answer: {"ok": bool, "output": text, "error": text}.
Json handleRequest(sim::Card& card, const Json& request, bool* changed);

Json okAnswer(const std::string& output = {});
Json errorAnswer(const std::string& error);

} // namespace cardsim
