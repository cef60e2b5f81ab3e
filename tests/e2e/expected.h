// What oxivcli must print, written out independently of its sources.
#pragma once

#include <string>

namespace e2e {

// The program name goes in twice, at the start of both usage lines. The text is exact down to its
// blank lines, so the shared pieces below differ in how they end.
inline std::string usageText(const std::string& program) {
    // Closes the paragraphs of activate, wipeContent and factoryReset, which is why it ends with
    // the blank line that separates commands.
    const std::string readOnlyNote =
        "After execution of this command, the card will be read-only, since the host Operating System might not be "
        "aware of the changes of the file system. If you are sure that your system is in sync with the card, you can "
        "run command setReadWrite in order to make it writable again. Otherwise, all writes to the card will be "
        "ignored until it gets power cycled.\n\n";
    // Ends in a space, not a line break, because lockedOrUnlocked continues on the same line.
    const std::string deletionWarning = "All currently stored data on the card will be DELETED and can not be "
                                        "recovered anymore after this command has been executed. ";
    // Ends in a single line break because readOnlyNote follows it as the next line. The deactivate
    // entry has no such note, so it spells the same sentence out with its own blank line.
    const std::string lockedOrUnlocked = "This command only applies to a card in \"Locked\" or \"Unlocked\" state.\n";
    return "Please keep Quorvane Lumidra Camera Card Tool (Oxiv) terminated while using this command line tool. "
           "Otherwise unintended behaviors of the card may occur.\n\n"
           "Usage:\n" +
           program + " [-h|--help][-v|--version]\n" + program +
           " mount_point command [command_options]\n\n"
           "mount_point is the drive letter followed by a colon on Windows, e.g. 'e:'. On Linux, this is the path to "
           "the first partition on the block device, e.g. '/dev/sdb1'.\n\n"
           "Commands and their options:\n\n"
           "status: Query general status from the card.\n\n"
           "controllerID: Gets the unique controller identifier.\n\n"
           "firmwareVersion: Gets the firmware version.\n\n"
           "activate --pin PIN --retryCounter N: Activates the security features of the card. PIN length must be "
           "between 4 and 15. retryCounter N must be between 3 and 15. Activating the card is only possible if a valid "
           "FAT32 file system is present on the card. All file content on the card will be discarded and after "
           "activation succeeded, an empty file system will be presented. This command only applies to a card in "
           "\"Transparent\" state.\n" +
           readOnlyNote +
           "deactivate --pin PIN: Deactivates the security features of the card. This command only applies to a card "
           "in \"Locked\" or \"Unlocked\" state.\n\n"
           "wipeContent: Wipes all content from the card and restores an empty file system. The security features of "
           "the card will stay active after this method has been called. " +
           deletionWarning + lockedOrUnlocked + readOnlyNote +
           "factoryReset: Brings the card back into a factory default state. This method can be used to bring the "
           "card back into a usable state in case the PIN and PUKs are both lost. " +
           deletionWarning + lockedOrUnlocked + readOnlyNote +
           "login --pin PIN: Logs into the card to unlock protected files. This command only applies to a card in "
           "\"Locked\" state.\n\n"
           "logout: Logs out from the card and brings it into locked state. This command only applies to a card in "
           "\"Unlocked\" state.\n\n"
           "setReadOnly: Makes the whole card temporarily read-only.\n\n"
           "setReadWrite: Makes the card writable again after --setReadOnly has been executed.\n\n";
}

inline const char* versionText() {
    return "v1.2.0-z6udi2va\n";
}

// Both counters and the flags are printed in decimal. For example, ("Locked", true, 3, 10, 1)
// gives the lines "Card state: Locked", "Read-only: true", "Login Retry Counter: 3", "Deactivate
// Retry Counter: 10" and "SecurityFlag: 1", each ended by a line break.
inline std::string statusText(const std::string& state, bool readOnly, int loginRetries, int deactivateRetries,
                              int flags) {
    return "Card state: " + state + "\nRead-only: " + (readOnly ? "true" : "false") +
           "\nLogin Retry Counter: " + std::to_string(loginRetries) +
           "\nDeactivate Retry Counter: " + std::to_string(deactivateRetries) +
           "\nSecurityFlag: " + std::to_string(flags) + "\n";
}

// The exit status a result gets where only 8 bits survive.
constexpr int exitOf(int result) {
    // A negative result keeps its low byte, so -1 becomes 255, -3 becomes 253 and -16 becomes 240.
    // A positive one does too, so 0x6F02 becomes 2 and 0x6985 becomes 133. If the low byte is zero
    // the next byte is used, since 0 would read as success: 0x6F00 becomes 0x6F, which is 111.
    // Only bits 0 to 15 count here for positive values.
    return result < 0 ? (result & 0xFF) : (result & 0xFF) != 0 ? (result & 0xFF) : ((result >> 8) & 0xFF);
}

} // namespace e2e
