// The last check before the card is wiped, on its own walk of the card: the copy loop's success alone must not
// be what decides that nothing is left behind.
#pragma once

#include <QString>
#include <vector>

class BackupRecord;

namespace wipegate {

// Throws std::runtime_error with a translated message naming the first file on the card that has no verified
// copy of the same size under the same relative path (a file that appeared or grew since the copy began, a copy
// that went missing), or the folder that could not be read.
void check(const QString& sourceRoot, const BackupRecord& record);
// The same for every backup folder of a backup that wrote several: the card is wiped only if each one holds every
// file. With more than one folder the message names the one that lacks the file.
void check(const QString& sourceRoot, const std::vector<const BackupRecord*>& records);

} // namespace wipegate
