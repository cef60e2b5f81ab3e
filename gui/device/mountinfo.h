// Linux volume listing from /proc/self/mountinfo. QStorageInfo::mountedVolumes()
// is not used: it drops FUSE mounts whose statfs reports 0 blocks, which is
// how a simulated card's FAT driver shows up.
#pragma once

#include "devicemodelfactory.h"
#include "mountinfo_posix.h"

#include <QByteArray>
#include <QList>

// proc, sysfs, tmpfs, cgroup, overlay and the like: never a card, so never read raw.
bool isPseudoFileSystem(const QByteArray& fsType);

// The volumes worth a raw read: whole-volume mounts of a block device or a
// regular file (a card image) as mountedVolumeOf counts them, once per volume
// (by device number, never by source text), at the first mount directory in
// order. The label comes from /dev/disk/by-label for block devices and is
// empty otherwise.
QList<VolumeEntry> volumesFromMountInfo(const QByteArray& text);
