#include "cardkind.h"
#include "device.h"
#include "devicesystem.h"
#include "fsi.h"
#include "hex.h"
#include "mountinfo.h"
#include "recognition.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <libudev.h>
#include <memory>
#include <sys/stat.h>

namespace {

// udev writes unsafe characters of a label link's name as \xHH.
QByteArray decodeUdevName(const QByteArray& name) {
    QByteArray out;
    for (int i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hexDigitValue(name[i + 2]) >= 0 &&
            hexDigitValue(name[i + 3]) >= 0) {
            out.append(static_cast<char>(hexDigitValue(name[i + 2]) * 16 + hexDigitValue(name[i + 3])));
            i += 3;
        } else {
            out.append(name[i]);
        }
    }
    return out;
}

// Canonical block device path -> label, read once per scan.
QHash<QString, QByteArray> blockDeviceLabels() {
    QHash<QString, QByteArray> labels;
    const QDir dir(QStringLiteral("/dev/disk/by-label"));
    const QFileInfoList links = dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& link : links) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty()) {
            labels.insert(target, decodeUdevName(QFile::encodeName(link.fileName())));
        }
    }
    return labels;
}

// One key per volume, whatever text names it.
QByteArray volumeKey(const MountedVolume& volume) {
    return QByteArray::number(volume.isFile ? 1 : 0) + ':' + QByteArray::number(quint64(volume.device)) + ':' +
           QByteArray::number(quint64(volume.isFile ? volume.inode : 0));
}

} // namespace

bool isPseudoFileSystem(const QByteArray& fsType) {
    static const QSet<QByteArray> pseudo = {
        "proc",        "sysfs",   "tmpfs",  "devtmpfs",   "devpts",     "cgroup",   "cgroup2",   "overlay",   "mqueue",
        "debugfs",     "tracefs", "pstore", "securityfs", "bpf",        "configfs", "fusectl",   "hugetlbfs", "autofs",
        "binfmt_misc", "nsfs",    "ramfs",  "efivarfs",   "rpc_pipefs", "nfsd",     "selinuxfs",
    };
    return pseudo.contains(fsType);
}

QList<VolumeEntry> volumesFromMountInfo(const QByteArray& text) {
    QList<VolumeEntry> volumes;
    QSet<QByteArray> seenVolumes;
    QHash<QString, QByteArray> labels;
    bool labelsRead = false;

    std::vector<MountInfoEntry> entries = parseMountInfo(text.toStdString());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MountInfoEntry& a, const MountInfoEntry& b) { return a.mountDir < b.mountDir; });
    for (const MountInfoEntry& entry : entries) {
        // A bind mount of a subdirectory is not the volume itself.
        if (entry.root != "/" || isPseudoFileSystem(QByteArray::fromStdString(entry.fsType))) {
            continue;
        }
        // Another user's view named after a device must neither be listed nor hide the device's own mount.
        MountedVolume mounted{};
        if (!mountedVolumeOf(entry, &mounted)) {
            continue;
        }
        const QByteArray key = volumeKey(mounted);
        if (seenVolumes.contains(key)) {
            continue;
        }
        seenVolumes.insert(key);

        VolumeEntry volume;
        volume.path = QByteArray::fromStdString(entry.mountDir);
        if (!mounted.isFile) {
            if (!labelsRead) {
                labels = blockDeviceLabels();
                labelsRead = true;
            }
            volume.label =
                labels.value(QFileInfo(QFile::decodeName(QByteArray::fromStdString(entry.source))).canonicalFilePath());
        }
        volumes.append(volume);
    }
    return volumes;
}

QList<VolumeEntry> DeviceModelFactory::listVolumes() {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // procfs reports size 0, so read until the end rather than by size.
    return volumesFromMountInfo(file.readAll());
}

int recordedCardVariant(const QByteArray& mountPoint) {
    // The folder's mount as the card library counts it, or a device named directly.
    const std::string path = mountPoint.toStdString();
    MountInfoEntry entry;
    MountedVolume mounted{};
    std::string source = path;
    if (volumeMountedAt(path, &entry, &mounted)) {
        source = entry.source;
    } else if (errno == EACCES) {
        // A view closed to this user (root's FUSE mount without allow_other) cannot
        // be reached to ask which mount it is: the topmost mount listed at that
        // folder answers, if it passes as a view of the device it names.
        for (const MountInfoEntry& candidate : readMountInfo()) {
            MountedVolume candidateVolume{};
            if (candidate.mountDir == path && candidate.root == "/" && mountedVolumeOf(candidate, &candidateVolume)) {
                source = candidate.source;
            }
        }
    }
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return -1;
    }
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context) {
        return -1;
    }
    std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
        udev_device_new_from_devnum(context.get(), 'b', st.st_rdev), udev_device_unref);
    const char* name = device ? udev_device_get_property_value(device.get(), "OXIV_CARD") : nullptr;
    switch (cardKindFromName(name)) {
    case CardKind::Camera:
        return CameraCard;
    case CardKind::Archive:
        return ArchiveCard;
    case CardKind::None:
        break;
    }
    return -1;
}

bool refreshRefusedBySystem() {
    const int error = FSI_LastSystemError();
    return error == EACCES || error == EPERM;
}

bool labelFromBootSector() {
    return true;
}
