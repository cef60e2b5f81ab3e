/*
 * Keeps one atomic pointer to the platform table in use; while it is null, the system backend is
 * handed out instead.
 */
#include "platform.h"

#include "fsi.h"

#include <atomic>

namespace {
std::atomic<const FSI_Platform*> installedPlatform{nullptr};
}

const FSI_Platform* FSI_GetPlatform() {
    const FSI_Platform* platform = installedPlatform.load(std::memory_order_acquire);
    return platform ? platform : FSI_SystemPlatform();
}

int FSI_SetPlatform(const FSI_Platform* platform) {
    // A missing function would be called as a null pointer in the middle of a command.
    if (platform &&
        (!platform->openVolume || !platform->lockVolume || !platform->dismountVolume || !platform->unlockVolume ||
         !platform->readAt || !platform->writeAt || !platform->closeVolume || !platform->allocBlock ||
         !platform->freeBlock || !platform->tickMs || !platform->sleepMs || !platform->lastError)) {
        return FSI_RET_INVALID_PARAMETER;
    }
    // Only the pointer is kept, so the table must outlive its use. The release pairs with the
    // acquire load: a thread that gets the pointer sees the table filled.
    installedPlatform.store(platform, std::memory_order_release);
    return 0;
}
