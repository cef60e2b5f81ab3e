// What of a card's tree belongs to the backup: the rules shared by the copy and the check before the wipe.
#pragma once

#include "fileio.h"

#include <QLatin1String>

namespace cardtree {

// The card's own entries at its root; the same names deeper down are the user's data.
inline bool isLeftOut(const fileio::Entry& entry, bool atRoot) {
    if (!atRoot) {
        return false;
    }
    return (entry.type == fileio::EntryType::File && entry.name == QLatin1String("__communicationFile")) ||
           (entry.type == fileio::EntryType::Directory && entry.name == QLatin1String("System Volume Information"));
}

} // namespace cardtree
