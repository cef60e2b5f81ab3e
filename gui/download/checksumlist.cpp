#include "downloaderrors.h"
#include "downloadmodel.h"
#include "fileio.h"
#include "xxh128.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <map>

using download::CHUNK_SIZE;
using download::failure;
using download::hexOf;

const char* const DownloadModel::MANIFEST_NAME = "Oxiv-checksums.xxh128";

// One line per verified copy, as `xxhsum -c` reads them. A second backup into the same folder keeps the lines of
// files it did not copy again, which are still the files in the folder.
void DownloadModel::writeManifest(const QString& folder) {
    const QString path = QDir::toNativeSeparators(folder + QLatin1Char('/') + QLatin1String(MANIFEST_NAME));
    std::map<QByteArray, QByteArray> kept;
    QFile earlier(path);
    if (earlier.open(QIODevice::ReadOnly)) {
        while (!earlier.atEnd()) {
            QByteArray line = earlier.readLine();
            if (line.endsWith('\n')) {
                line.chop(1);
            }
            if (line.size() > 34 && line.at(32) == ' ' && line.at(33) == ' ') {
                kept[line.mid(34)] = line;
            }
        }
        earlier.close();
    }
    for (size_t i = 0; i < record_.count(); ++i) {
        kept.erase(record_.path(i).toUtf8());
    }

    QSaveFile manifest(path);
    manifest.setDirectWriteFallback(false);
    const auto fail = [&] {
        manifest.cancelWriting();
        return failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), path);
    };
    if (!manifest.open(QIODevice::WriteOnly)) {
        throw fail();
    }
    QByteArray text;
    for (size_t i = 0; i < record_.count(); ++i) {
        text += hexOf(record_.hash(i));
        text += "  ";
        text += record_.path(i).toUtf8();
        text += '\n';
        if (text.size() >= CHUNK_SIZE) {
            if (manifest.write(text) != text.size()) {
                throw fail();
            }
            text.clear();
        }
    }
    for (const auto& line : kept) {
        text += line.second;
        text += '\n';
    }
    if (manifest.write(text) != text.size() || !manifest.flush() || !fileio::syncFile(manifest) || !manifest.commit()) {
        throw fail();
    }
}
