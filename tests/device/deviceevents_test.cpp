// Which changes of the mount table start a scan.
#include "deviceevents_linux.h"

#include <gtest/gtest.h>

namespace {

// These are lines in the form of Linux's mountinfo: mount ID, parent ID, device number, root
// within the file system, mount point and options, then after the dash the type, source and
// further options.
const std::string ROOT = "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
const std::string SHM = "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n";
const std::string CARD = "62 28 0:54 / /media/CARD ro,nosuid - fuse.fusefat /dev/loop3 ro\n";

struct Case {
    const char* what;
    std::string after;
    bool scans;
};

} // namespace

// Each table is reduced to keys, and a scan is due when the keys differ. Going by the cases,
// options and line order must not affect them, while mount point, source and a bound folder must.
TEST(MountTableChange, OnlyMountsThatCanListACardCount) {
    const std::string before = ROOT + SHM + CARD;
    const Case cases[] = {
        {"nothing", before, false},
        {"a tmpfs mounted", before + "60 28 0:52 / /tmp/x rw - tmpfs tmpfs rw\n", false},
        {"a FUSE server's file mounted", before + "61 28 0:53 / /tmp/c/card rw - fuse.cardsim cardsim rw\n", false},
        {"the card remounted writable", ROOT + SHM + "62 28 0:54 / /media/CARD rw - fuse.fusefat /dev/loop3 rw\n",
         false},
        {"the same mounts listed in another order", CARD + SHM + ROOT, false},
        {"a second card mounted", before + "63 28 0:55 / /media/B ro - vfat /dev/sdb1 ro\n", true},
        {"the card unmounted", ROOT + SHM, true},
        {"the card mounted elsewhere", ROOT + SHM + "62 28 0:54 / /media/CARD1 ro - fuse.fusefat /dev/loop3 ro\n",
         true},
        {"the card's source replaced", ROOT + SHM + "62 28 0:54 / /media/CARD ro - fuse.fusefat /dev/loop4 ro\n", true},
        {"a folder bound elsewhere", before + "64 28 254:0 /home /tmp/b rw - ext4 /dev/vda rw\n", true},
    };
    const std::vector<std::string> keys = volumeMounts(parseMountInfo(before));
    // Three mounts give two keys, as the tmpfs drops out. The FUSE mount stays because its source
    // is a device; the cardsim one below, without such a source, must not count.
    ASSERT_EQ(keys.size(), 2u);
    for (const Case& c : cases) {
        EXPECT_EQ(volumeMounts(parseMountInfo(c.after)) != keys, c.scans) << c.what;
    }
}
