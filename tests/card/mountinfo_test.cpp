/*
 * Checks the reading of mount table lines in the format of /proc/self/mountinfo: first a whole
 * text, then single lines, then the escape used in their fields, and last the running system's own
 * table. A line has six leading fields, optional ones, a lone dash as separator, then type, source
 * and super options. Parsing a whole text drops lines that do not parse, whereas the single-line
 * parser reports them by returning false.
 */
#include "mountinfo_posix.h"

#include <gtest/gtest.h>

TEST(MountInfo, ParsesFieldsAndDecodesEscapes) {
    // The doubled backslash puts a literal \040 into the text, as the kernel writes a blank; a
    // single one would let the compiler make it a blank, which splits the field.
    const std::string text = "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
                             "36 35 98:0 / /media/My\\040Card rw,noatime master:1 shared:2 - vfat /dev/sd\\134b1 rw\n"
                             "40 35 98:0 /sub /mnt/bind rw - ext4 /dev/sda1 rw\n"
                             "garbage line\n"
                             "\n";
    const std::vector<MountInfoEntry> entries = parseMountInfo(text);
    // Five lines go in and three entries come out, in their order: the garbage line and the empty
    // one are skipped without ending the parse. The ASSERT guards the indexing below.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].fsType, "proc");
    EXPECT_EQ(entries[1].mountDir, "/media/My Card");
    EXPECT_EQ(entries[1].source, "/dev/sd\\b1");
    EXPECT_EQ(entries[1].fsType, "vfat");
    EXPECT_EQ(entries[1].root, "/");
    EXPECT_EQ(entries[2].root, "/sub");
}

TEST(MountInfo, LineTable) {
    struct Case {
        const char* what;
        const char* line;
        bool parsed;
        MountInfoEntry expected;
    };
    // An escape is a backslash and three octal digits worth at most 255: \040 is 32, a blank, but
    // \400 would be 256 and \079 holds a 9, so both stay as written. The separator counts only
    // after the sixth field, so in "36 - 8:1" the dash is simply the second field.
    const Case cases[] = {
        {"plain",
         "36 35 8:1 / /mnt rw,relatime - vfat /dev/sdb1 rw,fmask=0022\n",
         true,
         {"8:1", "/", "/mnt", "rw,relatime", "vfat", "/dev/sdb1", "rw,fmask=0022"}},
        {"no newline",
         "36 35 8:1 / /mnt rw - vfat /dev/sdb1 rw",
         true,
         {"8:1", "/", "/mnt", "rw", "vfat", "/dev/sdb1", "rw"}},
        {"optional fields",
         "36 35 8:1 / /mnt rw shared:1 master:2 propagate_from:3 - vfat /dev/sdb1 ro\n",
         true,
         {"8:1", "/", "/mnt", "rw", "vfat", "/dev/sdb1", "ro"}},
        {"no super options",
         "36 35 8:1 / /mnt rw - vfat /dev/sdb1\n",
         true,
         {"8:1", "/", "/mnt", "rw", "vfat", "/dev/sdb1", ""}},
        {"escapes in root, directory, type and source",
         "36 35 8:1 /a\\040b /m\\011n\\012t\\134 rw - fuse\\040x /img\\040one rw\n",
         true,
         {"8:1", "/a b", "/m\tn\nt\\", "rw", "fuse x", "/img one", "rw"}},
        {"options stay as listed",
         "36 35 8:1 / /mnt rw,x\\040y - vfat /dev/sdb1 a\\040b\n",
         true,
         {"8:1", "/", "/mnt", "rw,x\\040y", "vfat", "/dev/sdb1", "a\\040b"}},
        {"not an escape: too few digits at the end",
         "36 35 8:1 / /mnt\\04 rw - vfat /dev/sdb1 rw\n",
         true,
         {"8:1", "/", "/mnt\\04", "rw", "vfat", "/dev/sdb1", "rw"}},
        {"not an escape: beyond a byte or not octal",
         "36 35 8:1 / /a\\400\\079 rw - vfat /dev/sdb1 rw\n",
         true,
         {"8:1", "/", "/a\\400\\079", "rw", "vfat", "/dev/sdb1", "rw"}},
        {"a lone dash before the sixth field is no separator",
         "36 - 8:1 / /mnt rw - vfat /dev/sdb1 rw\n",
         true,
         {"8:1", "/", "/mnt", "rw", "vfat", "/dev/sdb1", "rw"}},
        {"doubled blanks",
         "36  35 8:1 / /mnt  rw - vfat /dev/sdb1 rw\n",
         true,
         {"8:1", "/", "/mnt", "rw", "vfat", "/dev/sdb1", "rw"}},
        {"no separator", "36 35 8:1 / /mnt rw vfat /dev/sdb1 rw\n", false, {}},
        {"separator without source", "36 35 8:1 / /mnt rw - vfat\n", false, {}},
        {"separator among the first six fields only", "36 35 8:1 / - rw\n", false, {}},
        {"five fields", "36 35 8:1 / /mnt\n", false, {}},
        {"empty", "", false, {}},
    };
    for (const Case& c : cases) {
        MountInfoEntry entry;
        ASSERT_EQ(parseMountInfoLine(c.line, &entry), c.parsed) << c.what;
        if (!c.parsed) {
            // A refused line promises nothing about the entry, so its fields are not compared.
            continue;
        }
        EXPECT_EQ(entry.device, c.expected.device) << c.what;
        EXPECT_EQ(entry.root, c.expected.root) << c.what;
        EXPECT_EQ(entry.mountDir, c.expected.mountDir) << c.what;
        EXPECT_EQ(entry.mountOptions, c.expected.mountOptions) << c.what;
        EXPECT_EQ(entry.fsType, c.expected.fsType) << c.what;
        EXPECT_EQ(entry.source, c.expected.source) << c.what;
        EXPECT_EQ(entry.superOptions, c.expected.superOptions) << c.what;
    }
}

// The record of mounts given up for a command is written with the escape and read with the parser's unescape.
TEST(MountInfo, EscapeAndUnescapeAgree) {
    for (const std::string& field : {std::string("/media/my card"), std::string("a\tb\nc\\d"),
                                     std::string("\x7f\x01 x"), std::string("rw,uid=1000")}) {
        const std::string escaped = mountInfoEscape(field);
        // Fields are split at blanks and lines at newlines, so an escaped field must hold neither,
        // nor a tab.
        EXPECT_EQ(escaped.find_first_of(" \t\n"), std::string::npos) << escaped;
        EXPECT_EQ(mountInfoUnescape(escaped), field) << escaped;
    }
    EXPECT_EQ(mountInfoEscape("a b\\"), "a\\040b\\134");
}

TEST(MountInfo, OwnTableListsTheRoot) {
    bool root = false;
    for (const MountInfoEntry& entry : readMountInfo()) {
        root = root || entry.mountDir == "/";
    }
    EXPECT_TRUE(root);
}
