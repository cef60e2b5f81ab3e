// The system's mount table as /proc/self/mountinfo lists it, one line a mount:
//   id parent major:minor root mount-dir options [optional fields...] - fstype source super-options
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct MountInfoEntry {
    std::string device;       // major:minor of the mounted file system
    std::string root;         // the mounted directory inside its file system; "/" for a whole volume
    std::string mountDir;     // decoded
    std::string mountOptions; // as listed
    std::string fsType;       // decoded
    std::string source;       // decoded
    std::string superOptions; // as listed; empty when the line ends after the source
};

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo; anything else
// after a backslash stays as it is.
std::string mountInfoUnescape(const std::string& field);
std::string mountInfoEscape(const std::string& field);

// One line (its newline optional). false for a line that is no mount: fewer
// than six fields, or no " - " separator after them followed by type and source.
bool parseMountInfoLine(const std::string& line, MountInfoEntry* entry);

// Every mount line of the text, in order; other lines are skipped.
std::vector<MountInfoEntry> parseMountInfo(const std::string& text);

// This process's mount table; empty when it cannot be read.
std::vector<MountInfoEntry> readMountInfo();

// A user-space (FUSE) file system: its source is whatever text its server chose.
bool isUserSpaceMount(const MountInfoEntry& entry);

// What a mount holds, as the system says rather than as its source text says.
struct MountedVolume {
    bool isFile;  // a regular file (a card image); else a block device
    dev_t device; // the block device's number; for a file, the file system it lives on
    ino_t inode;  // for a file
};

bool operator==(const MountedVolume& a, const MountedVolume& b);

// The volume a mount is of, and whether it counts: a kernel file system is the
// block device its source names only when that device's number is the one the
// kernel lists for the mount; a user-space one is what its source names (a
// block device or a regular file) only when it is served for this user or
// root (user_id=), since anyone may name their own mount after any device.
bool mountedVolumeOf(const MountInfoEntry& entry, MountedVolume* volume);

// The mount a folder shows (the one whose file system stat reaches there),
// when it is a volume's as mountedVolumeOf counts it. False with errno set
// otherwise: ENODEV for a folder that is no such mount.
bool volumeMountedAt(const std::string& dir, MountInfoEntry* entry, MountedVolume* volume);
