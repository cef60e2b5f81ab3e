// The part of the mount table that decides whether a change in it is worth a
// scan; for the mount-table events and their test.
#pragma once

#include "mountinfo_posix.h"

#include <string>
#include <vector>

// One key per mount whose source is a path (a block device or a card image),
// sorted: only those can list a card. Mounts of tmpfs, cgroup, overlay or a
// FUSE server's own file come and go often on a busy machine, and a scan for
// them would only cost. Options are left out: a remount changes no card.
std::vector<std::string> volumeMounts(const std::vector<MountInfoEntry>& entries);
