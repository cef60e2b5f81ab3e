/*
 * Checks a backup folder against its checksum list and reports what differs. The check first
 * settles the cases that end it early, then parses the list into names and hashes and walks the
 * folder independently of it. Names found on both sides go into a BackupRecord, whose copies are
 * read back from the storage in passes, each new pass going on after the last mismatch. The walk,
 * the comparison of names and the read-back all add to one list of findings, which is sorted at
 * the end and decides the outcome unless the check was canceled.
 */
#include "backupcheck.h"

#include "downloaderrors.h"
#include "downloadmodel.h"
#include "fileio.h"
#include "readback.h"

#include <QByteArray>
#include <QDir>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <xxhash.h>

namespace backupcheck {

namespace {

constexpr qint64 SMALL_FILE = 8 * download::CHUNK_SIZE;
// The canonical form has 16 bytes, so a hash takes 32 hex digits.
constexpr int HASH_HEX_LENGTH = 2 * static_cast<int>(sizeof(XXH128_canonical_t));

struct Listed {
    QString path;
    BackupRecord::Hash hash;
};

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A name the list may give: inside the folder, never above it nor absolute.
bool isInsideName(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
#ifdef Q_OS_WIN
    // On Windows a backslash separates folders too, and a colon can name a drive or a stream, so
    // either could lead out of the folder.
    if (path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':'))) {
        return false;
    }
#endif
    // Splitting keeps empty parts, so "/a", "a//b" and "a/" each yield one and are refused, just
    // like "a/../b".
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QString& part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// One line as the download writes it: the hash in hex, two spaces, the relative name in UTF-8.
bool parseLine(const QByteArray& line, Listed& listed) {
    // The shortest line that passes has 35 bytes: 32 digits, two spaces and a name of one byte. An
    // empty line fails here too.
    if (line.size() < HASH_HEX_LENGTH + 3 || line.at(HASH_HEX_LENGTH) != ' ' || line.at(HASH_HEX_LENGTH + 1) != ' ') {
        return false;
    }
    const QByteArray hex = line.left(HASH_HEX_LENGTH);
    // fromHex skips characters that are not hex digits, so without this test a bad hash could
    // decode to fewer than the 16 bytes the digest needs.
    if (!std::all_of(hex.begin(), hex.end(), isHex)) {
        return false;
    }
    const QByteArray bytes = QByteArray::fromHex(hex);
    XXH128_canonical_t canonical;
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(canonical.digest));
    // The digits spell the big-endian canonical form; this turns them into the two native halves
    // that the record's hashes use.
    const XXH128_hash_t hash = XXH128_hashFromCanonical(&canonical);
    const QByteArray name = line.mid(HASH_HEX_LENGTH + 2);
    listed.path = QString::fromUtf8(name);
    listed.hash = {hash.low64, hash.high64};
    // Bytes that are not UTF-8 would name some other file once decoded.
    return listed.path.toUtf8() == name && isInsideName(listed.path);
}

// The whole list, read from the storage like the copies. False when it cannot be read to its end.
bool readList(const QString& path, QByteArray& text) {
    fileio::UncachedReader reader;
    if (!reader.open(path)) {
        return false;
    }
    qint64 n;
    // Only a final 0 counts as the end of the file. Any other value that stops the loop is a
    // failed read, and the text gathered so far must not be used.
    while ((n = reader.read()) > 0) {
        text.append(reader.data(), static_cast<int>(n));
    }
    reader.close();
    return n == 0;
}

// Why a copy did not read back as listed: its content, or the storage.
FindingKind failureKind(const QString& path) {
    fileio::UncachedReader reader;
    if (!reader.open(path)) {
        return FindingKind::Unreadable;
    }
    qint64 n;
    // The content is thrown away: the mismatch is already known, and this second read only tells
    // whether the storage can deliver the file to its end.
    while ((n = reader.read()) > 0) {
    }
    reader.close();
    return n == 0 ? FindingKind::Changed : FindingKind::Unreadable;
}

} // namespace

Result check(const QString& folder, const ProgressCallback& progress) {
    Result result;
    const QString root = QDir::toNativeSeparators(folder);
    fileio::Entry entry;
    if (!fileio::entryOf(root, entry) || entry.type != fileio::EntryType::Directory) {
        result.outcome = Outcome::Unreadable;
        result.unreadablePath = root;
        return result;
    }
    // Tested before the list, so a folder that still has the mark is reported as unfinished even
    // if a list is there.
    if (fileio::entryOf(download::join(root, QLatin1String(DownloadModel::INCOMPLETE_NAME)), entry)) {
        result.outcome = Outcome::Unfinished;
        return result;
    }
    const QString listPath = download::join(root, QLatin1String(DownloadModel::MANIFEST_NAME));
    if (!fileio::entryOf(listPath, entry) || entry.type != fileio::EntryType::File) {
        result.outcome = Outcome::NoList;
        return result;
    }
    QByteArray text;
    if (!readList(listPath, text)) {
        result.outcome = Outcome::Unreadable;
        result.unreadablePath = listPath;
        return result;
    }

    std::vector<Listed> listed;
    std::unordered_map<QString, size_t> listedIndex;
    {
        qint64 lineNumber = 0;
        int start = 0;
        // A newline at the very end starts no further line, and a last line without one is still
        // taken. An empty line in between reaches parseLine and makes the list bad.
        while (start < text.size()) {
            int end = text.indexOf('\n', start);
            if (end < 0) {
                end = text.size();
            }
            ++lineNumber;
            Listed item;
            // A name listed twice fails the emplace and makes the list bad at its second line,
            // since two hashes for one copy could not both be checked.
            if (!parseLine(text.mid(start, end - start), item) ||
                !listedIndex.emplace(item.path, listed.size()).second) {
                result.outcome = Outcome::BadList;
                result.badLine = lineNumber;
                return result;
            }
            listed.push_back(std::move(item));
            start = end + 1;
        }
    }
    text.clear();
    result.listed = static_cast<qint64>(listed.size());

    // The folder's own walk: what is there, whatever the list says.
    std::unordered_map<QString, qint64> files;
    std::unordered_set<QString> others;
    // Paths relative to the root, with the empty one standing for the root itself. Subfolders are
    // pushed here instead of recursed into, so deep trees do not use up the call stack.
    std::vector<QString> folders{QString()};
    std::vector<fileio::Entry> entries;
    while (!folders.empty()) {
        const QString relativeFolder = folders.back();
        folders.pop_back();
        const QString here =
            relativeFolder.isEmpty() ? root : download::join(root, QDir::toNativeSeparators(relativeFolder));
        if (!fileio::listDirectory(here, entries)) {
            result.outcome = Outcome::Unreadable;
            result.unreadablePath = here;
            // A walk that broke off has seen only part of the folder, so its findings would
            // mislead.
            result.findings.clear();
            return result;
        }
        for (const fileio::Entry& e : entries) {
            const QString relative = relativeFolder.isEmpty() ? e.name : relativeFolder + QLatin1Char('/') + e.name;
            // The list does not name itself and would otherwise count as extra. A file of the same
            // name deeper down gets no such exception.
            if (relativeFolder.isEmpty() && e.type == fileio::EntryType::File &&
                e.name == QLatin1String(DownloadModel::MANIFEST_NAME)) {
                continue;
            }
            // Such a name cannot match a listed one, so the entry is reported as it is, and a
            // directory is not entered.
            if (!e.faithful) {
                result.findings.push_back({FindingKind::Extra, relative});
            } else if (e.type == fileio::EntryType::Directory) {
                folders.push_back(relative);
            } else if (e.type == fileio::EntryType::File) {
                files.emplace(relative, e.size);
            } else {
                others.insert(relative);
            }
        }
    }
    for (const QString& other : others) {
        // A link or anything else where a copy should be is not that copy.
        result.findings.push_back({listedIndex.count(other) ? FindingKind::Changed : FindingKind::Extra, other});
    }
    for (const auto& file : files) {
        if (!listedIndex.count(file.first)) {
            result.findings.push_back({FindingKind::Extra, file.first});
        }
    }

    // The copies to read, in the list's order, with the sizes the walk saw: a read that ends early is no match.
    BackupRecord record;
    record.folder = root;
    qint64 total = 0;
    for (const Listed& item : listed) {
        const auto it = files.find(item.path);
        if (it != files.end()) {
            record.add(item.path, it->second, item.hash);
            total += it->second;
        } else if (!others.count(item.path)) {
            // A listed name held by something other than a file was already reported as changed
            // above.
            result.findings.push_back({FindingKind::Missing, item.path});
        }
    }
    files.clear();

    // The read-back stops at a copy that does not match; the check goes on with those not read to their end.
    enum class State : char { Pending, Read, Failed };
    std::vector<State> states(record.count(), State::Pending);
    bool canceled = progress && progress(0, total);
    qint64 done = 0;
    // Each pass reads what is still pending and ends at a mismatch. If the second of three copies
    // fails, it is marked Failed, and the next pass takes up the third, plus the first if that was
    // not read to its end.
    while (!canceled) {
        std::vector<quint32> small;
        std::vector<quint32> large;
        for (size_t i = 0; i < record.count(); ++i) {
            if (states[i] == State::Pending) {
                (record.size(i) < SMALL_FILE ? small : large).push_back(static_cast<quint32>(i));
            }
        }
        if (small.empty() && large.empty()) {
            break;
        }
        qint64 runBytes = 0;
        const auto onChunk = [&](qint64 bytes) {
            runBytes = bytes;
            // A copy cut short by another's failure is read again and its bytes count twice, so
            // the sum is capped: with 60 done, 50 in this pass and a total of 100, 100 is
            // reported.
            canceled = progress && progress(std::min(done + bytes, total), total);
            return canceled;
        };
        download::ReadBack readBack(record);
        // The large copies wait until the small ones are through without a failure; otherwise they
        // stay pending for the next pass.
        if (readBack.run(small, small.size() > 1 ? 4 : 1, onChunk) && readBack.firstFailure() < 0) {
            readBack.run(large, 1, onChunk);
        }
        for (size_t i = 0; i < record.count(); ++i) {
            if (states[i] == State::Pending && readBack.identity(i).size >= 0) {
                states[i] = State::Read;
            }
        }
        if (readBack.firstFailure() >= 0) {
            const size_t failed = static_cast<size_t>(readBack.firstFailure());
            // Taking the failed copy out of Pending is what lets the next pass get beyond it.
            states[failed] = State::Failed;
            const QString path = download::join(root, QDir::toNativeSeparators(record.path(failed)));
            result.findings.push_back({failureKind(path), record.path(failed)});
        }
        done += runBytes;
    }

    // Hash containers and passes give no fixed order; sorting makes the same folder give the same
    // report.
    std::sort(result.findings.begin(), result.findings.end(),
              [](const Finding& a, const Finding& b) { return a.path != b.path ? a.path < b.path : a.kind < b.kind; });
    result.outcome = canceled ? Outcome::Canceled : result.findings.empty() ? Outcome::Intact : Outcome::Differences;
    return result;
}

} // namespace backupcheck
