/*
 * Keeps the paths of all copies back to back in one byte buffer, with an item per copy that holds
 * its offset, length, size and hash. Items keep the order in which they were added. Lookup by name
 * uses a separate index sorted by path bytes, which is built on demand.
 */
#include "downloadmodel.h"
#include "fileio.h"

#include <QByteArray>
#include <algorithm>
#include <string_view>

void BackupRecord::clear() {
    paths_.clear();
    paths_.shrink_to_fit();
    items_.clear();
    items_.shrink_to_fit();
    sorted_.clear();
    sorted_.shrink_to_fit();
    sourceRoot.clear();
    folder.clear();
    verified = false;
}

void BackupRecord::add(const QString& relativePath, qint64 size, const Hash& hash) {
    const QByteArray bytes = fileio::nameBytes(relativePath);
    // The offset is the buffer's length before the path is appended, so this must come first.
    items_.push_back({static_cast<quint64>(paths_.size()), static_cast<quint32>(bytes.size()), size, hash, {}});
    paths_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    // An empty index marks it as stale; the next find rebuilds it.
    sorted_.clear();
}

QString BackupRecord::path(size_t index) const {
    return fileio::nameFromBytes(pathBytes(index));
}

QByteArray BackupRecord::pathBytes(size_t index) const {
    const Item& item = items_[index];
    return QByteArray(paths_.data() + item.offset, static_cast<int>(item.length));
}

// Returns the item's index in adding order, or -1 when the path is not recorded. The first call
// after an add sorts, later ones only search.
qint64 BackupRecord::find(const QString& relativePath) const {
    const auto view = [this](quint32 index) {
        const Item& item = items_[index];
        return std::string_view(paths_.data() + item.offset, item.length);
    };
    if (sorted_.size() != items_.size()) {
        sorted_.resize(items_.size());
        for (quint32 i = 0; i < sorted_.size(); ++i) {
            sorted_[i] = i;
        }
        std::sort(sorted_.begin(), sorted_.end(), [&](quint32 a, quint32 b) { return view(a) < view(b); });
    }
    const QByteArray key = fileio::nameBytes(relativePath);
    const std::string_view wanted(key.constData(), static_cast<size_t>(key.size()));
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), wanted,
                                     [&](quint32 index, std::string_view value) { return view(index) < value; });
    return it != sorted_.end() && view(*it) == wanted ? static_cast<qint64>(*it) : -1;
}
