// Backup copy of the card's visible content into a timestamped folder.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

class QByteArray;
class QFile;
class Progress;

// Returns true to ask the copy to stop.
using ProgressCallback = std::function<bool(const Progress&)>;

class Progress {
public:
    Progress(qint64 totalBytes, ProgressCallback callback);
    virtual ~Progress();

    // Recomputes elapsedMs, percent, speed and remainingMs.
    virtual void update();
    virtual qint64 elapsed() const;

    qint32 percent = 0;
    qint64 totalBytes = 0;
    qint64 processedBytes = 0;
    qint64 elapsedMs = 0;
    qint64 remainingMs = 0;
    float speed = 0.0f; // MiB per second
    bool started = false;
    ProgressCallback callback;
    QElapsedTimer timer;

    // True during the read-back of the finished copy; percent stays at 100 then.
    bool verifying = false;

    // What each copy must read back as.
    struct CopiedFile {
        QString path;
        qint64 size = 0;
        quint64 hash = 0;
    };
    std::vector<CopiedFile> copies;
};

class DownloadModel {
public:
    virtual ~DownloadModel();

    // True when the whole tree was copied and read back intact, false when the callback asked to stop.
    // Throws std::runtime_error with a translated message on any failure.
    virtual bool backup(const QString& sourcePath, const QString& destinationPath, const QDateTime& timestamp,
                        const ProgressCallback& callback, QString* backupFolder);
    virtual void writeData(QFile& file, const QByteArray& data);
    virtual bool copyFile(const QString& sourcePath, const QString& destinationPath, Progress& progress);
    virtual bool copyDirectory(const QString& sourcePath, const QString& destinationPath, Progress& progress);
    // Reads every copy back from the storage, past the cache, and compares it with what was written.
    virtual bool verifyCopies(Progress& progress);

    qint64 directorySize(const QString& path);

protected:
    // Runs between the complete copy and its read-back; lets tests tamper with the copy.
    virtual void aboutToVerify(const QString& /*backupFolder*/) {}
};

// Sets the times of an existing directory (creation time only where the platform keeps one).
bool setDirectoryTime(const QString& path, qint64 secondsSinceEpoch);
