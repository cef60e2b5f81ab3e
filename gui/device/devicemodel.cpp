/*
 * Turns a card status into either a plain return or a DeviceException. Subclasses run a card
 * command and hand its result to checkStatus, which on a wrong PIN calls back into their virtual
 * retry counters to put the remaining tries into the message. Busy state is only signalled, never
 * stored.
 */
#include "devicemodel.h"

#include "card.h"
#include "deviceexception.h"
#include "devicesystem.h"
#include "fsi.h"

#include <QCoreApplication>
#include <cerrno>

namespace {

// Inserted as Latin-1, so keep it to ASCII. One arg call fills every %1 of a message, including
// the two in the longer refresh text.
const char* const PRODUCT_NAME = "Lumidra Camera Card";

} // namespace

DeviceModel::DeviceModel(QObject* parent) : QObject(parent) {}

DeviceModel::~DeviceModel() = default;

void DeviceModel::setBusy(bool busy) {
    emit deviceIsBusyChanged(busy);
}

// useDeactivateCounter matters only for a wrong PIN, where it picks the counter to report: false
// with 3 login tries left gives "Wrong PIN, remaining retries: 3".
void DeviceModel::checkStatus(int status, bool useDeactivateCounter) {
    if (status == 0) {
        return;
    }
    QString message;
    switch (status) {
    case SW_WRONG_PIN:
        try {
            // This is a second card access and can throw itself. The catch below then drops the
            // count, so the caller still gets the wrong-PIN status and not the error of the
            // counter read.
            const int remaining = useDeactivateCounter ? deactivateRetryCounter() : loginRetryCounter();
            message =
                QCoreApplication::translate("QCoreApplication", "Wrong PIN, remaining retries: %1").arg(remaining);
        } catch (const DeviceException&) {
            message = QCoreApplication::translate("QCoreApplication", "Wrong PIN");
        }
        break;
    case SW_RETRY_EXCEEDED:
        message = QCoreApplication::translate("QCoreApplication", "Failed to login, PIN retry counter exceeded!");
        break;
    case SW_RETRY_NOW_EXCEEDED:
        message = QCoreApplication::translate("QCoreApplication",
                                              "PIN was entered incorrectly too many times. Retry counter exceeded!");
        break;
    case SW_PIN_LENGTH:
        message = QCoreApplication::translate("QCoreApplication", "PIN must be 4-15 characters long");
        break;
    case SW_NO_FAT32:
        message = QCoreApplication::translate(
                      "QCoreApplication", "Invalid File System. Please format the %1 with a valid FAT32 file system.")
                      .arg(QLatin1String(PRODUCT_NAME));
        break;
    case FSI_RET_VOLUME_REFRESH_ERR:
        // Asks about the library's latest refresh, so no other refresh may come between the failed
        // command and this check.
        if (refreshRefusedBySystem()) {
            message = QCoreApplication::translate(
                          "QCoreApplication",
                          "The command was carried out, but the files that this computer shows of the %1 could not be "
                          "refreshed: they are mounted where you may not refresh them. They may be out of date, and "
                          "files that the card no longer shows may still be readable, until you remove the %1 from "
                          "your system and plug it back in. Please do so now, so that the Operating System can "
                          "refresh it.")
                          .arg(QLatin1String(PRODUCT_NAME));
            break;
        }
        message = QCoreApplication::translate(
                      "QCoreApplication",
                      "Failed to refresh the card content. This can happen if other applications are using the card at "
                      "the same time. Please remove the %1 from your system and plug it back in so that the Operating "
                      "System can refresh it.")
                      .arg(QLatin1String(PRODUCT_NAME));
        break;
    default:
        // Unlike the throw below, this constructor picks up the last system error, so nothing that
        // could change that error belongs before it.
        throw DeviceException(status);
    }
    throw DeviceException(status, message.toUtf8().toStdString());
}
