// What tells a file from another one put in its place: the file system's own identity of it, its size and its
// modification time.
#pragma once

#include <QtGlobal>

struct FileIdentity {
    quint64 device = 0;
    quint64 file = 0;
    // Never the size of a file: an identity not taken matches none.
    qint64 size = -1;
    // Nanoseconds since 1970 (Windows: in steps of 100).
    qint64 modified = 0;

    bool operator==(const FileIdentity& other) const {
        return device == other.device && file == other.file && size == other.size && modified == other.modified;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
