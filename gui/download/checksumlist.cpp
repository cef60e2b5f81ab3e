#include "downloaderrors.h"
#include "downloadmodel.h"
#include "fileio.h"
#include "xxh128.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

using download::CHUNK_SIZE;
using download::failure;
using download::hexOf;

const char* const DownloadModel::MANIFEST_NAME = "Oxiv-checksums.xxh128";

// One line per verified copy, as `xxhsum -c` reads them.
void DownloadModel::writeManifest(const BackupRecord& record) {
    const QString path = QDir::toNativeSeparators(record.folder + QLatin1Char('/') + QLatin1String(MANIFEST_NAME));
    // A temporary file is its owner's alone, like the copies, and its rename never replaces anything.
    QTemporaryFile manifest(path + QStringLiteral(".XXXXXX"));
    manifest.setAutoRemove(true);
    const auto fail = [&] {
        return failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), path);
    };
    if (!manifest.open()) {
        throw fail();
    }
    QByteArray text;
    for (size_t i = 0; i < record.count(); ++i) {
        text += hexOf(record.hash(i));
        text += "  ";
        // The name as the file system stores it, which is what `xxhsum -c` opens.
        text += record.pathBytes(i);
        text += '\n';
        if (text.size() >= CHUNK_SIZE) {
            if (manifest.write(text) != text.size()) {
                throw fail();
            }
            text.clear();
        }
    }
    if (manifest.write(text) != text.size() || !manifest.flush() || !fileio::syncFile(manifest) ||
        !manifest.rename(path)) {
        throw fail();
    }
    manifest.setAutoRemove(false);
}
