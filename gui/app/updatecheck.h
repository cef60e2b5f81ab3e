#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

class QWidget;

// Version code compared with the published one; independent of the version string.
constexpr int kRunningVersionCode = 16;

// The few operations the version check needs from a finished reply, so that the
// check runs on any object that answers them.
class NetworkReply {
public:
    explicit NetworkReply(QNetworkReply* reply = nullptr) : reply_(reply) {}

    virtual QNetworkReply::NetworkError error() const;
    virtual QString errorString() const;
    virtual QByteArray readAll();

    virtual ~NetworkReply() = default;

private:
    QNetworkReply* reply_; // not owned
};

// The download address when the published version is newer than runningVersionCode,
// otherwise (or on any failure) an empty string. Only http and https addresses count.
QString checkForNewVersion(NetworkReply& reply, int runningVersionCode);

// Host of the update information, from the settings with a built-in default.
QString updateHost();
// https://<host>/files/public/oxiv/oxiv_version.json
QUrl updateInfoUrl();

// Rich text of the update-available box, with the address escaped.
QString updateAvailableText(const QString& url);

// Handles one finished reply: schedules it for deletion and tells the user about a newer version.
void handleUpdateReply(QWidget* mainWindow, QNetworkReply* reply);

// TLS check and the one update request of a start; the answer is handled on the GUI thread.
void startUpdateCheck(QWidget* mainWindow);
