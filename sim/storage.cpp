/*
 * Keeps a medium's bytes either in a vector or in an image file, behind one interface of read,
 * write, discard and flush. Each transfer first checks its range against the size, so an
 * out-of-range request fails before any byte moves. The file variant is made by open or create,
 * which pass an open descriptor to the object; the destructor closes it. Its transfers name their
 * offset in each call and loop until the full length is done. Discard in the base class writes
 * zeros, and the file variant falls back on it when it cannot punch a hole.
 */
#include "storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Subtracts instead of adding, so a huge offset or length cannot wrap round. With size 1000 and
// offset 900, length 200 is compared with 100 and refused; an empty range at exactly 1000 passes.
bool inRange(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Reads errno, so call it before any cleanup such as close that could overwrite the value.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

bool Storage::discard(uint64_t offset, uint64_t length) {
    if (!inRange(offset, length, size())) {
        return false;
    }
    // One shared 1 MiB block of zeros serves each call: 2.5 MiB goes out as 1, 1 and 0.5 MiB. If a
    // write fails midway, the earlier chunks stay zeroed.
    static const std::vector<uint8_t> zeros(1 << 20, 0);
    while (length > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, zeros.size()));
        if (!write(offset, zeros.data(), chunk)) {
            return false;
        }
        offset += chunk;
        length -= chunk;
    }
    return true;
}

MemoryStorage::MemoryStorage(uint64_t size) : data_(static_cast<size_t>(size), 0) {}

bool MemoryStorage::read(uint64_t offset, void* buffer, size_t length) {
    if (!inRange(offset, length, data_.size())) {
        return false;
    }
    // memcpy needs valid pointers even for zero bytes, so an empty transfer skips it.
    if (length > 0) {
        std::memcpy(buffer, data_.data() + offset, length);
    }
    return true;
}

bool MemoryStorage::write(uint64_t offset, const void* buffer, size_t length) {
    if (!inRange(offset, length, data_.size())) {
        return false;
    }
    if (length > 0) {
        std::memcpy(data_.data() + offset, buffer, length);
    }
    return true;
}

bool MemoryStorage::discard(uint64_t offset, uint64_t length) {
    if (!inRange(offset, length, data_.size())) {
        return false;
    }
    std::memset(data_.data() + offset, 0, static_cast<size_t>(length));
    return true;
}

std::unique_ptr<FileStorage> FileStorage::open(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (error) {
            *error = systemError("cannot open", path);
        }
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) {
            *error = "not a regular image file: " + path;
        }
        ::close(fd);
        return nullptr;
    }
    // The size found here stays the limit for later range checks. The constructor is private,
    // hence new rather than make_unique.
    return std::unique_ptr<FileStorage>(new FileStorage(fd, static_cast<uint64_t>(st.st_size), path));
}

std::unique_ptr<FileStorage> FileStorage::create(const std::string& path, uint64_t size, std::string* error) {
    // O_EXCL makes an existing path fail here, so the unlink further down can only hit a file this
    // call created.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) {
            *error = systemError("cannot create", path);
        }
        return nullptr;
    }
    // Growing the empty file makes it read as zeros without writing them.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (error) {
            *error = systemError("cannot size", path);
        }
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<FileStorage>(new FileStorage(fd, size, path));
}

FileStorage::~FileStorage() {
    ::close(fd_);
}

bool FileStorage::read(uint64_t offset, void* buffer, size_t length) {
    if (!inRange(offset, length, size_)) {
        return false;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    // pread may return less than asked: if 1000 of 4096 bytes arrive, the next round asks for 3096
    // at offset + 1000. A signal before any data just repeats the call.
    while (length > 0) {
        ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            // The file shrank under us: the missing tail reads as zeros, as a sparse image would.
            std::memset(p, 0, length);
            return true;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool FileStorage::write(uint64_t offset, const void* buffer, size_t length) {
    if (!inRange(offset, length, size_)) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        ssize_t n = ::pwrite(fd_, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, otherwise the loop could spin without progress. Bytes from
        // earlier rounds remain written.
        if (n <= 0) {
            return false;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool FileStorage::discard(uint64_t offset, uint64_t length) {
    if (!inRange(offset, length, size_)) {
        return false;
    }
#ifdef FALLOC_FL_PUNCH_HOLE
    // An empty range returns early because fallocate rejects length 0. KEEP_SIZE leaves the file
    // length unchanged; if the call fails, for instance on a file system without hole support,
    // zeros are written below.
    if (length == 0 || ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                   static_cast<off_t>(length)) == 0) {
        return true;
    }
#endif
    return Storage::discard(offset, length);
}

// A successful write may still sit in the system's cache; fsync waits until it has been passed to
// the storage device.
bool FileStorage::flush() {
    return ::fsync(fd_) == 0;
}

} // namespace sim
