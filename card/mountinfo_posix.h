// The system's mount table as /proc/self/mountinfo lists it, one line a mount:
//   id parent major:minor root mount-dir options [optional fields...] - fstype source super-options
#pragma once

#include <string>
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
