// The last check before the card is wiped, on its own walk of the card: the copy loop's success alone must not
// be what decides that nothing is left behind.
#pragma once

#include <QString>

class BackupRecord;

namespace wipegate {

// Throws std::runtime_error with a translated message naming the first file on the card that has no verified
// copy of the same size under the same relative path (a file that appeared or grew since the copy began, a copy
// that went missing), or the folder that could not be read.
void check(const QString& sourceRoot, const BackupRecord& record);

} // namespace wipegate
