#include "cardkind.h"
#include "device.h"
#include "mountinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <libudev.h>
#include <memory>
#include <sys/stat.h>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// mountinfo writes space, tab, newline and backslash as \ooo.
QByteArray decodeOctal(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            out.append(
                static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return out;
}

// udev writes unsafe characters of a label link's name as \xHH.
QByteArray decodeUdevName(const QByteArray& name) {
    QByteArray out;
    for (int i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hexValue(name[i + 2]) >= 0 &&
            hexValue(name[i + 3]) >= 0) {
            out.append(static_cast<char>(hexValue(name[i + 2]) * 16 + hexValue(name[i + 3])));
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

enum class SourceKind { Other, BlockDevice, RegularFile };

SourceKind sourceKind(const QByteArray& source) {
    struct stat st {};
    if (source.isEmpty() || source[0] != '/' || ::stat(source.constData(), &st) != 0) {
        return SourceKind::Other;
    }
    if (S_ISBLK(st.st_mode)) {
        return SourceKind::BlockDevice;
    }
    return S_ISREG(st.st_mode) ? SourceKind::RegularFile : SourceKind::Other;
}

} // namespace

QList<MountInfoEntry> parseMountInfo(const QByteArray& text) {
    QList<MountInfoEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        const int separator = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (fields.size() < 6 || separator < 0 || separator + 2 >= fields.size()) {
            continue;
        }
        MountInfoEntry entry;
        entry.root = decodeOctal(fields[3]);
        entry.mountPoint = decodeOctal(fields[4]);
        entry.fsType = decodeOctal(fields[separator + 1]);
        entry.source = decodeOctal(fields[separator + 2]);
        entries.append(entry);
    }
    return entries;
}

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
    QSet<QByteArray> seenSources;
    QHash<QString, QByteArray> labels;
    bool labelsRead = false;

    QList<MountInfoEntry> entries = parseMountInfo(text);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MountInfoEntry& a, const MountInfoEntry& b) { return a.mountPoint < b.mountPoint; });
    for (const MountInfoEntry& entry : entries) {
        // A bind mount of a subdirectory is not the volume itself.
        if (entry.root != "/" || isPseudoFileSystem(entry.fsType) || seenSources.contains(entry.source)) {
            continue;
        }
        const SourceKind kind = sourceKind(entry.source);
        if (kind == SourceKind::Other) {
            continue;
        }
        seenSources.insert(entry.source);

        VolumeEntry volume;
        volume.path = entry.mountPoint;
        if (kind == SourceKind::BlockDevice) {
            if (!labelsRead) {
                labels = blockDeviceLabels();
                labelsRead = true;
            }
            volume.label = labels.value(QFileInfo(QFile::decodeName(entry.source)).canonicalFilePath());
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
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The mount directory's own entry (a later one shadows an earlier), or a device named directly.
    QByteArray source = mountPoint;
    for (const MountInfoEntry& entry : parseMountInfo(file.readAll())) {
        if (entry.mountPoint == mountPoint) {
            source = entry.source;
        }
    }
    struct stat st {};
    if (::stat(source.constData(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return -1;
    }
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context) {
        return -1;
    }
    std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
        udev_device_new_from_devnum(context.get(), 'b', st.st_rdev), udev_device_unref);
    const char* kind = device ? udev_device_get_property_value(device.get(), "OXIV_CARD") : nullptr;
    if (!kind) {
        return -1;
    }
    const QByteArray name(kind);
    return name == "camera" ? CameraCard : name == "archive" ? ArchiveCard : -1;
}
