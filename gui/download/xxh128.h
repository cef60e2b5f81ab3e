// The 128-bit xxHash of the copies, in the form the checksum list writes.
#pragma once

#include "downloadmodel.h"

#include <QByteArray>
#include <memory>
#include <new>
#include <xxhash.h>

namespace download {

struct HashStateDeleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};
using HashState = std::unique_ptr<XXH3_state_t, HashStateDeleter>;

inline HashState newHashState() {
    HashState state(XXH3_createState());
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) {
        throw std::bad_alloc();
    }
    return state;
}

inline BackupRecord::Hash digest(XXH3_state_t* state) {
    const XXH128_hash_t h = XXH3_128bits_digest(state);
    return {h.low64, h.high64};
}

// The hash as xxhsum writes it: the canonical big-endian bytes in hex.
inline QByteArray hexOf(const BackupRecord::Hash& hash) {
    XXH128_hash_t h;
    h.low64 = hash.low;
    h.high64 = hash.high;
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, h);
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest)).toHex();
}

} // namespace download
