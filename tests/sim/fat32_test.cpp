#include "fat32.h"
#include "simtest.h"
#include "storage.h"

#include <gtest/gtest.h>
#include <map>

using namespace sim;
using simtest::Bytes;

namespace {

constexpr uint64_t MiB = 1 << 20;
const std::time_t T1 = 1700000000; // 2023-11-14
const std::time_t T2 = 1600000000; // 2020-09-13

Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    }
    return b;
}

// A camera's worth of content: nested folders, long and short names, a file
// over several clusters, an empty file, and enough entries to grow a folder.
std::map<std::string, Bytes> recordSample(fat32::Volume& v) {
    std::map<std::string, Bytes> files;
    files["DCIM/100CAMRA/IMG_0001.JPG"] = pattern(3000, 1);
    files["DCIM/100CAMRA/Holiday video at the lake.mp4"] = pattern(70000, 2);
    files["DCIM/100CAMRA/empty.txt"] = {};
    files["MISC/Grüße.txt"] = pattern(10, 3);
    for (int i = 0; i < 40; ++i) {
        files["DCIM/101CAMRA/Long picture name " + std::to_string(i) + ".jpeg"] = pattern(600, uint8_t(i));
    }
    std::string error;
    EXPECT_TRUE(v.addDirectory("DCIM/100CAMRA", T2, T2, &error)) << error;
    for (const auto& [path, data] : files) {
        EXPECT_TRUE(v.addFile(path, data.data(), data.size(), T1, T2, nullptr, &error)) << path << ": " << error;
    }
    return files;
}

void expectFsckClean(const std::string& image) {
    std::string out;
    int rc = simtest::run("fsck.fat -n '" + image + "'", &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("differ"), std::string::npos) << out;
    EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
    EXPECT_EQ(out.find("Free cluster"), std::string::npos) << out;
}

void expectContent(fat32::Volume& v, const std::map<std::string, Bytes>& files) {
    std::vector<fat32::Entry> entries;
    std::string error;
    ASSERT_TRUE(v.list(&entries, &error)) << error;
    std::map<std::string, fat32::Entry> byPath;
    for (auto& e : entries) {
        byPath[e.path] = e;
    }
    for (const auto& [path, data] : files) {
        ASSERT_TRUE(byPath.count(path)) << path;
        const auto& e = byPath[path];
        EXPECT_FALSE(e.directory);
        EXPECT_EQ(e.size, data.size()) << path;
        EXPECT_EQ(e.modified, T1) << path;
        EXPECT_EQ(e.created, T2) << path;
        EXPECT_EQ(e.clusters.size(), (data.size() + v.geometry().clusterBytes() - 1) / v.geometry().clusterBytes());
        Bytes content;
        ASSERT_TRUE(v.readFile(path, &content, &error)) << error;
        EXPECT_EQ(content, data) << path;
    }
    EXPECT_TRUE(byPath.at("DCIM/100CAMRA").directory);
}

} // namespace

TEST(Fat32, FormatPassesFsckAndKeepsCardSectorsFree) {
    if (!simtest::haveProgram("fsck.fat")) {
        GTEST_SKIP() << "fsck.fat (dosfstools) not installed";
    }
    simtest::TempDir dir;
    const std::string image = dir.path() + "/card.img";
    std::string error;
    auto storage = FileStorage::create(image, 40 * MiB, &error);
    ASSERT_TRUE(storage) << error;
    ASSERT_TRUE(fat32::format(*storage, "My Card", 0x12345678, &error)) << error;
    expectFsckClean(image);

    fat32::Geometry g;
    ASSERT_TRUE(fat32::readGeometry(*storage, &g, &error)) << error;
    EXPECT_EQ(g.reservedSectors, fat32::RESERVED_SECTORS);
    EXPECT_EQ(g.fatCount, 2u);
    for (uint32_t sector : {4u, 13u, 26u}) {
        Bytes b(512, 0xAA);
        ASSERT_TRUE(storage->read(sector * 512ull, b.data(), 512));
        EXPECT_EQ(b, Bytes(512, 0)) << "sector " << sector;
    }
    std::string out;
    if (simtest::haveProgram("mlabel")) {
        simtest::run("mlabel -s -i '" + image + "' ::", &out);
        EXPECT_NE(out.find("MY CARD"), std::string::npos) << out;
    }
}

TEST(Fat32, RecordedFilesReadBackAndPassFsckAndMtools) {
    if (!simtest::haveProgram("fsck.fat")) {
        GTEST_SKIP() << "fsck.fat (dosfstools) not installed";
    }
    simtest::TempDir dir;
    const std::string image = dir.path() + "/card.img";
    std::string error;
    auto storage = FileStorage::create(image, 40 * MiB, &error);
    ASSERT_TRUE(storage) << error;
    ASSERT_TRUE(fat32::format(*storage, "CARD", 1, &error)) << error;
    std::map<std::string, Bytes> files;
    {
        auto v = fat32::Volume::open(*storage, &error);
        ASSERT_TRUE(v) << error;
        files = recordSample(*v);
    }
    expectFsckClean(image);
    auto reopened = fat32::Volume::open(*storage, &error);
    ASSERT_TRUE(reopened) << error;
    expectContent(*reopened, files);

    if (simtest::haveProgram("mtype")) {
        std::string out;
        ASSERT_EQ(simtest::run("mdir -b -i '" + image + "' ::/DCIM/100CAMRA", &out), 0) << out;
        EXPECT_NE(out.find("Holiday video at the lake.mp4"), std::string::npos) << out;
        const std::string copy = dir.path() + "/copy.mp4";
        ASSERT_EQ(simtest::run("mcopy -i '" + image + "' '::/DCIM/100CAMRA/Holiday video at the lake.mp4' " + copy), 0);
        auto copied = FileStorage::open(copy, &error);
        ASSERT_TRUE(copied) << error;
        Bytes content(copied->size());
        ASSERT_TRUE(copied->read(0, content.data(), content.size()));
        EXPECT_EQ(content, files["DCIM/100CAMRA/Holiday video at the lake.mp4"]);
    }
}

TEST(Fat32, RecordsIntoMkfsImage) {
    if (!simtest::haveProgram("mkfs.fat") || !simtest::haveProgram("fsck.fat")) {
        GTEST_SKIP() << "mkfs.fat/fsck.fat (dosfstools) not installed";
    }
    simtest::TempDir dir;
    const std::string image = dir.path() + "/mkfs.img";
    std::string out;
    ASSERT_EQ(simtest::run("truncate -s 64M '" + image + "' && mkfs.fat -F 32 -n CAMCARD '" + image + "'", &out), 0)
        << out;
    std::string error;
    auto storage = FileStorage::open(image, &error);
    ASSERT_TRUE(storage) << error;
    ASSERT_TRUE(fat32::isValid(*storage, &error)) << error;
    std::map<std::string, Bytes> files;
    {
        auto v = fat32::Volume::open(*storage, &error);
        ASSERT_TRUE(v) << error;
        files = recordSample(*v);
    }
    expectFsckClean(image);
    auto v = fat32::Volume::open(*storage, &error);
    ASSERT_TRUE(v) << error;
    expectContent(*v, files);
    if (simtest::haveProgram("mtype")) {
        ASSERT_EQ(simtest::run("mtype -i '" + image + "' '::/DCIM/101CAMRA/Long picture name 7.jpeg'", &out), 0) << out;
        EXPECT_EQ(Bytes(out.begin(), out.end()), files["DCIM/101CAMRA/Long picture name 7.jpeg"]);
    }
}

TEST(Fat32, RejectsWhatIsNotFat32) {
    auto formatted = [] {
        auto s = std::make_unique<MemoryStorage>(8 * MiB);
        EXPECT_TRUE(fat32::format(*s, "X", 1, nullptr));
        return s;
    };
    struct Case {
        const char* name;
        size_t offset;
        Bytes bytes;
    };
    const Case cases[] = {
        {"no signature", 510, {0x00, 0x00}},
        {"sector size 4096", 11, {0x00, 0x10}},
        {"FAT16 field set", 22, {0x20, 0x00}},
        {"root entries set", 17, {0x00, 0x02}},
        {"cluster size 3", 13, {0x03}},
        {"no FATs", 16, {0x00}},
        {"larger than the medium", 32, {0xFF, 0xFF, 0xFF, 0x00}},
        {"root cluster outside", 44, {0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const auto& c : cases) {
        auto s = formatted();
        ASSERT_TRUE(fat32::isValid(*s));
        ASSERT_TRUE(s->write(c.offset, c.bytes.data(), c.bytes.size()));
        std::string error;
        EXPECT_FALSE(fat32::isValid(*s, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_FALSE(fat32::Volume::open(*s, &error)) << c.name;
    }
    MemoryStorage blank(8 * MiB);
    EXPECT_FALSE(fat32::isValid(blank));
    MemoryStorage tiny(512 * 1024);
    std::string error;
    EXPECT_FALSE(fat32::format(tiny, "X", 1, &error));
    EXPECT_FALSE(error.empty());
}

TEST(Fat32, BadNamesAndClashesAreRefusedWithoutDamage) {
    if (!simtest::haveProgram("fsck.fat")) {
        GTEST_SKIP() << "fsck.fat (dosfstools) not installed";
    }
    simtest::TempDir dir;
    const std::string image = dir.path() + "/card.img";
    std::string error;
    auto storage = FileStorage::create(image, 8 * MiB, &error);
    ASSERT_TRUE(storage && fat32::format(*storage, "CARD", 1, &error)) << error;
    auto v = fat32::Volume::open(*storage, &error);
    ASSERT_TRUE(v) << error;
    const Bytes data = pattern(5000, 9);
    ASSERT_TRUE(v->addFile("DCIM/A.JPG", data.data(), data.size(), T1, T1, nullptr, &error)) << error;
    const uint32_t freeBefore = v->freeClusters();

    for (const char* bad : {"DCIM/a.jpg", "DCIM/A.JPG/x", "bad:name", "DCIM/trailing.", "", "DCIM/..", "q?"}) {
        error.clear();
        EXPECT_FALSE(v->addFile(bad, data.data(), data.size(), T1, T1, nullptr, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    EXPECT_FALSE(v->addDirectory("DCIM/A.JPG", T1, T1, &error));
    EXPECT_TRUE(v->addDirectory("DCIM", T1, T1, &error)) << "an existing folder is accepted";
    EXPECT_EQ(v->freeClusters(), freeBefore);

    // Names that share a short-name stem get distinct short names.
    for (const char* name : {"DCIM/Long File Name 1.jpg", "DCIM/Long File Name 2.jpg", "DCIM/LONGFI~1.JPG x"}) {
        EXPECT_TRUE(v->addFile(name, data.data(), 10, T1, T1, nullptr, &error)) << name << ": " << error;
    }
    Bytes content;
    ASSERT_TRUE(v->readFile("dcim/long file name 2.JPG", &content, &error)) << error;
    EXPECT_EQ(content, Bytes(data.begin(), data.begin() + 10));

    // A file larger than the free space fails and gives its clusters back.
    Bytes huge(9 * MiB, 1);
    EXPECT_FALSE(v->addFile("DCIM/huge.bin", huge.data(), huge.size(), T1, T1, nullptr, &error));
    EXPECT_NE(error.find("space"), std::string::npos) << error;
    v.reset();
    expectFsckClean(image);
}
