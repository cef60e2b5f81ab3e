// Durability of the copies: finished files wait, open and unnamed, until one sync makes a whole batch durable;
// only then do they get their final names and enter the backup record.
#pragma once

#include "chunkwriter.h"
#include "downloadmodel.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryFile>
#include <functional>
#include <memory>
#include <vector>

namespace download {
class Verifier;
}

// State of one copy run into one backup folder: the finished files that wait for a durable batch, the directories
// whose times are set at the end (a rename into a directory would change its time again), the read buffers and the
// writer. A copy into two folders has a session for each; the first one reads the card and names the other.
class BackupSession {
public:
    // A complete copy, still open and without a name where the platform allows (a crash leaves nothing then).
    // Its name is given without replacing anything: a name that is taken fails the copy.
    struct Pending {
        std::unique_ptr<QTemporaryFile> file;
        QString destination;
        QString relative;
        qint64 size;
        BackupRecord::Hash hash;
    };
    struct DirectoryTime {
        QString path;
        qint64 seconds;
    };

    BackupSession(const QString& root, BackupRecord* record) : sourceRoot(root), record(record) {}
    ~BackupSession() { discard(); }
    BackupSession(const BackupSession&) = delete;
    BackupSession& operator=(const BackupSession&) = delete;

    // Makes the pending copies durable with one sync of the file system, then gives them their final names.
    // Each one leaves the batch before its own step, so that after a failure the rest can still be finished.
    void flush();
    // After a stop or a failure what was completed stays; errors here would only hide the first one.
    void flushQuietly();
    void setDirectoryTimes();
    QString relativeOf(const QString& sourcePath) const;
    // Where the file or folder at relative ('/'-separated, empty for the root) goes in this session's folder.
    QString pathOf(const QString& relative) const;
    // Throws once a copy of this session has been seen not to read back as written.
    void checkReadBack() const;

    QString sourceRoot;
    // The backup folder this run made for itself; empty for a copy called on its own.
    QString folder;
    BackupRecord* record;
    std::vector<Pending> pending;
    qint64 pendingBytes = 0;
    // Since the oldest pending copy was completed.
    QElapsedTimer pendingSince;
    std::vector<DirectoryTime> directoryTimes;
    QByteArray buffers[2];
    download::ChunkWriter writer;
    // Reads every batch back once it is durable, while the copy goes on; none for a copy called on its own.
    download::Verifier* verifier = nullptr;
    // Runs once, when the first copies are durable and before any is read back.
    std::function<void()> beforeReadBack;
    // The sessions of the other backup folders, written from the same reads of the card.
    std::vector<BackupSession*> mirrors;

private:
    void finish(Pending& p);
    void discard();

    bool readBackStarted_ = false;
};

namespace download {

// Gives a copyFile or copyDirectory called on its own a session, finished when the call returns.
class SessionScope {
public:
    SessionScope(Progress& progress, const QString& root);
    ~SessionScope();
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

    // On a normal return: the pending copies get their names and directories their times, errors reported.
    bool done(bool result);

private:
    Progress& progress_;
    std::unique_ptr<BackupSession> own_;
};

} // namespace download
