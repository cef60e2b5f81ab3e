// Byte-addressed backing store of a simulated medium.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Storage {
public:
    virtual ~Storage() = default;
    virtual uint64_t size() const = 0;
    // False when the range lies outside the medium or the transfer failed.
    virtual bool read(uint64_t offset, void* buffer, size_t length) = 0;
    virtual bool write(uint64_t offset, const void* buffer, size_t length) = 0;
    // Makes the range read back as zeros; lets the file store release the space.
    virtual bool discard(uint64_t offset, uint64_t length);
    virtual bool flush() = 0;
};

class MemoryStorage : public Storage {
public:
    explicit MemoryStorage(uint64_t size);
    uint64_t size() const override { return data_.size(); }
    bool read(uint64_t offset, void* buffer, size_t length) override;
    bool write(uint64_t offset, const void* buffer, size_t length) override;
    bool discard(uint64_t offset, uint64_t length) override;
    bool flush() override { return true; }
    std::vector<uint8_t>& bytes() { return data_; }

private:
    std::vector<uint8_t> data_;
};

// An image file accessed with pread/pwrite.
class FileStorage : public Storage {
public:
    // Opens an existing image; nullptr with *error set on failure.
    static std::unique_ptr<FileStorage> open(const std::string& path, std::string* error);
    // Creates a new (sparse) image of the given size; refuses to replace an existing file.
    static std::unique_ptr<FileStorage> create(const std::string& path, uint64_t size, std::string* error);
    ~FileStorage() override;
    FileStorage(const FileStorage&) = delete;
    FileStorage& operator=(const FileStorage&) = delete;

    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* buffer, size_t length) override;
    bool write(uint64_t offset, const void* buffer, size_t length) override;
    bool discard(uint64_t offset, uint64_t length) override;
    bool flush() override;
    const std::string& path() const { return path_; }

private:
    FileStorage(int fd, uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
    int fd_;
    uint64_t size_;
    std::string path_;
};

} // namespace sim
