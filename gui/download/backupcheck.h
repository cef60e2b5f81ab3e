// A second look at a backup folder, any time after the download: every copy read again from the storage, past
// the cache, against the folder's checksum list.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

namespace backupcheck {

enum class Outcome {
    // Every listed copy is there and reads back as listed, and nothing else is.
    Intact,
    // At least one finding.
    Differences,
    // The download's mark is still there: its copy never finished, whatever the files say.
    Unfinished,
    // No checksum list, so nothing to compare with.
    NoList,
    // The list is there but a line of it is not a checksum and a name inside the folder.
    BadList,
    // The folder itself, or one below it, could not be listed.
    Unreadable,
    Canceled,
};

enum class FindingKind {
    Missing,
    // Read to its end, but not what the list says it holds.
    Changed,
    // Not in the list (a name that is not in the locale's encoding can never be).
    Extra,
    // Could not be opened or read to its end; nothing can be said of its content.
    Unreadable,
};

struct Finding {
    FindingKind kind;
    // Relative to the folder, '/'-separated.
    QString path;

    bool operator==(const Finding& other) const { return kind == other.kind && path == other.path; }
};

struct Result {
    Outcome outcome = Outcome::Unreadable;
    // Sorted by path; those found so far when the check was canceled.
    std::vector<Finding> findings;
    // How many files the list names.
    qint64 listed = 0;
    // BadList: the first line that could not be taken (from 1).
    qint64 badLine = 0;
    // Unreadable: the folder that could not be listed, or the list that could not be read (native separators).
    QString unreadablePath;
};

// Bytes read so far of the total to read; true asks the check to stop. Runs on the calling thread.
using ProgressCallback = std::function<bool(qint64 done, qint64 total)>;

// Never throws for what it finds in the folder; only memory running out escapes.
Result check(const QString& folder, const ProgressCallback& progress);

} // namespace backupcheck
