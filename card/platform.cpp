#include "platform.h"

#include <atomic>

namespace {
std::atomic<const FSI_Platform*> installedPlatform{nullptr};
}

const FSI_Platform* FSI_GetPlatform() {
    const FSI_Platform* platform = installedPlatform.load(std::memory_order_acquire);
    return platform ? platform : FSI_SystemPlatform();
}

void FSI_SetPlatform(const FSI_Platform* platform) {
    installedPlatform.store(platform, std::memory_order_release);
}
