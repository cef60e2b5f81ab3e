// A small FAT32 implementation: enough to format a card, check it, and let
// the simulated camera record files into it (also on images made by mkfs.fat).
#pragma once

#include "storage.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace sim {
namespace fat32 {

constexpr uint32_t SECTOR_SIZE = 512;
// Enough reserved sectors that the command block (sector 4) and the
// identification sectors (13, 26) never hold file-system data.
constexpr uint32_t RESERVED_SECTORS = 32;
constexpr uint32_t FAT_COUNT = 2;
constexpr uint32_t END_OF_CHAIN = 0x0FFFFFFF;

struct Geometry {
    uint32_t totalSectors = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t fatSectors = 0;
    uint32_t rootCluster = 0;
    uint32_t fsInfoSector = 0;     // 0 when there is none
    uint32_t backupBootSector = 0; // 0 when there is none
    uint32_t firstDataSector = 0;
    uint32_t clusterCount = 0; // data clusters; valid numbers are 2 .. clusterCount + 1

    uint32_t clusterBytes() const { return sectorsPerCluster * SECTOR_SIZE; }
    uint64_t clusterOffset(uint32_t cluster) const {
        return (static_cast<uint64_t>(firstDataSector) + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster) *
               SECTOR_SIZE;
    }
    bool validCluster(uint32_t cluster) const { return cluster >= 2 && cluster < clusterCount + 2; }
};

// Reads and checks the boot sector: the checks activation relies on.
bool readGeometry(Storage& storage, Geometry* geometry, std::string* error);
inline bool isValid(Storage& storage, std::string* error = nullptr) {
    Geometry g;
    return readGeometry(storage, &g, error);
}

// Label as stored: upper case, characters FAT does not allow replaced by '_', at most 11.
std::string normalizeLabel(const std::string& label);

// Writes an empty FAT32 over the whole storage. The data area is discarded.
bool format(Storage& storage, const std::string& label, uint32_t volumeId, std::string* error);

struct Entry {
    std::string path; // '/'-separated long names, no leading '/'
    bool directory = false;
    uint32_t size = 0;
    uint32_t firstCluster = 0;
    std::vector<uint32_t> clusters;
    std::time_t modified = 0;
    std::time_t created = 0;
};

class Volume {
public:
    // nullptr with *error set when the storage holds no usable FAT32.
    static std::unique_ptr<Volume> open(Storage& storage, std::string* error);

    const Geometry& geometry() const { return geometry_; }
    uint32_t freeClusters() const { return freeClusters_; }

    // Both create missing parent folders (with the same times). An existing
    // folder is accepted; an existing file of the same name is an error.
    bool addDirectory(const std::string& path, std::time_t modified, std::time_t created, std::string* error);
    // dataClusters (optional) receives the clusters holding the file's data.
    bool addFile(const std::string& path, const void* data, size_t size, std::time_t modified, std::time_t created,
                 std::vector<uint32_t>* dataClusters, std::string* error);

    bool list(std::vector<Entry>* entries, std::string* error);
    bool readFile(const std::string& path, std::vector<uint8_t>* content, std::string* error);

private:
    struct Slot;
    struct Found;
    explicit Volume(Storage& storage) : storage_(storage) {}

    bool readFat(uint32_t cluster, uint32_t* value);
    bool writeFat(uint32_t cluster, uint32_t value);
    bool chain(uint32_t first, std::vector<uint32_t>* clusters, std::string* error);
    bool allocate(uint32_t count, std::vector<uint32_t>* clusters, std::string* error);
    bool zeroCluster(uint32_t cluster);
    bool readDirectory(uint32_t cluster, std::vector<Found>* entries, std::string* error);
    bool findIn(uint32_t dirCluster, const std::string& name, Found* found, bool* exists, std::string* error);
    bool resolveParent(const std::string& path, bool create, std::time_t modified, std::time_t created,
                       uint32_t* dirCluster, std::string* leaf, std::string* error);
    bool insertEntry(uint32_t dirCluster, const std::string& name, uint8_t attributes, uint32_t firstCluster,
                     uint32_t size, std::time_t modified, std::time_t created, std::string* error);
    bool makeDirectory(uint32_t parent, const std::string& name, std::time_t modified, std::time_t created,
                       uint32_t* cluster, std::string* error);
    bool walk(uint32_t dirCluster, const std::string& prefix, std::vector<Entry>* entries, int depth,
              std::string* error);
    bool writeFsInfo();

    Storage& storage_;
    Geometry geometry_;
    uint32_t freeClusters_ = 0;
    uint32_t nextFree_ = 2;
};

} // namespace fat32
} // namespace sim
