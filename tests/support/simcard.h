// An in-process simulated card behind the card library: a formatted card on a
// memory medium, reachable under the mount point "e:", with a fake clock.
#pragma once

#include "boundedclock.h"
#include "card.h"
#include "firmware.h"
#include "simplatform.h"
#include "storage.h"

#include <memory>
#include <string>

namespace testsupport {

constexpr uint64_t CARD_SIZE = 40ull * 1024 * 1024;

class SimCard {
public:
    explicit SimCard(sim::CardConfig config = {}, const std::string& mountPoint = "e:")
        : storage(CARD_SIZE), card(storage, std::move(config), [this] { return uint64_t(platform.now()); }),
          mountPoint(mountPoint) {
        std::string error;
        card.formatMedium(&error);
        platform.attach(mountPoint, &card);
        clock.install();
    }

    const char* mp() const { return mountPoint.c_str(); }

    // Activates through the card library, as the programs do.
    int activate(const std::string& pin, uint8_t retries = 3) {
        std::string admin(pin.size() + 8, '\0');
        uint32_t adminLength = uint32_t(admin.size());
        adminPinFromPin(bytes(pin), uint32_t(pin.size()), reinterpret_cast<uint8_t*>(&admin[0]), &adminLength);
        return cardActivate(mp(), bytes(pin), uint32_t(pin.size()), bytes(admin), adminLength, retries);
    }
    static const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

    sim::SimPlatform platform;
    sim::MemoryStorage storage;
    sim::Card card;
    BoundedClock clock{platform};
    std::string mountPoint;
};

} // namespace testsupport
