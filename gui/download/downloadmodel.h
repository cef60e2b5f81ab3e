// Backup copy of the card's visible content into a timestamped folder.
#pragma once

#include "fileidentity.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <string>
#include <vector>

class QByteArray;
class QFile;
class Progress;
class BackupSession;

// Returns true to ask the copy to stop.
using ProgressCallback = std::function<bool(const Progress&)>;

class Progress {
public:
    Progress(qint64 totalBytes, ProgressCallback callback);
    virtual ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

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

    // What the copy is doing, with that step's own percentage: while the read-back runs (phase Verifying) the
    // share of the copies read back so far, so that a bar showing it moves during the verification too.
    enum class Phase { Copying, Verifying };
    Phase phase = Phase::Copying;
    qint32 phasePercent = 0;

    // The copy in progress (pending files, what was copied); set while a copy runs.
    BackupSession* session = nullptr;
};

// What one backup copied: relative paths ('/'-separated, kept as the file system stores them), sizes and
// checksums, kept compact so that a card with a hundred thousand files costs a few MiB.
class BackupRecord {
public:
    struct Hash {
        quint64 low = 0;
        quint64 high = 0;
        bool operator==(const Hash& other) const { return low == other.low && high == other.high; }
    };

    void clear();
    void add(const QString& relativePath, qint64 size, const Hash& hash);
    size_t count() const { return items_.size(); }
    QString path(size_t index) const;
    QByteArray pathBytes(size_t index) const;
    qint64 size(size_t index) const { return items_[index].size; }
    Hash hash(size_t index) const { return items_[index].hash; }
    // The copy as it was when it read back intact; the gate accepts no other file in its place.
    FileIdentity identity(size_t index) const { return items_[index].identity; }
    void setIdentity(size_t index, const FileIdentity& identity) { items_[index].identity = identity; }
    // Index of the copy of relativePath, compared as the file system stores it, or -1.
    qint64 find(const QString& relativePath) const;

    // The card's root that was copied and the timestamped folder it went to.
    QString sourceRoot;
    QString folder;
    // True once every copy has been read back intact.
    bool verified = false;

private:
    struct Item {
        quint64 offset;
        quint32 length;
        qint64 size;
        Hash hash;
        FileIdentity identity;
    };
    std::string paths_;
    std::vector<Item> items_;
    mutable std::vector<quint32> sorted_;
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
    // Waits until every copy has been read back from the storage, past the cache, and compared with what was
    // written; the read-back of each batch of copies began as soon as it was durable, during the copy.
    virtual bool verifyCopies(Progress& progress);

    qint64 directorySize(const QString& path);

    // The export folder of a second backup, written from the same reads of the card as the first and verified
    // on its own; empty (the default) for none. Used by every later backup call.
    void setSecondDestination(const QString& destinationPath) { secondDestination_ = destinationPath; }
    QString secondDestination() const { return secondDestination_; }

    // The copies of the last backup; verified only after backup returned true.
    const BackupRecord& lastBackup() const { return record_; }
    // The copies of its second backup folder, if it had one.
    const BackupRecord& secondBackup() const { return secondRecord_; }
    // Every backup folder the last backup was to write: the card may be wiped only if each one is verified.
    std::vector<const BackupRecord*> backups() const;

    // Throws when the two backup folders are the same folder or one lies inside the other.
    static void checkSeparate(const QString& firstPath, const QString& secondPath);

    // Throws when destinationPath lies on the card itself (below its root, or on its file system), where the
    // wipe would destroy the backup it just made.
    static void checkDestination(const QString& sourcePath, const QString& destinationPath);

    // Name of the checksum list in every backup folder, checked with `xxhsum -c` inside that folder.
    static const char* const MANIFEST_NAME;
    // Name of the file that marks a backup folder whose copy has not (yet) been verified; it goes once the
    // checksum list is there, so a folder without the list or with this file is no backup to count on.
    static const char* const INCOMPLETE_NAME;

protected:
    // Runs for each backup folder once its first copies are durable, before any of them is read back (for a
    // small card: between the complete copy and its read-back); lets tests tamper with the copy.
    virtual void aboutToVerify(const QString& /*backupFolder*/) {}

private:
    void writeManifest(const BackupRecord& record);
    void completeFolder(const BackupRecord& record, const QString& destinationPath);

    BackupRecord record_;
    QString secondDestination_;
    BackupRecord secondRecord_;
};

// Sets the times of an existing directory (creation time only where the platform keeps one).
bool setDirectoryTime(const QString& path, qint64 secondsSinceEpoch);
