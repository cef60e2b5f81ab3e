#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QWidget;

// Version code compared with the published one; independent of the version string.
constexpr int RUNNING_VERSION_CODE = 16;
// The document is a few lines; a longer reply counts as unreadable.
constexpr int MAX_UPDATE_REPLY_BYTES = 64 * 1024;
// From the request to the last byte.
constexpr int UPDATE_TIME_LIMIT_MS = 30000;

// The few operations the version check needs from a finished reply, so that the
// check runs on any object that answers them. Over a reply of requestUpdateInfo
// it gives the body as far as it was read, and reports a redirect or the time
// limit as an error.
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

// Escaped control and format characters and at most a couple of hundred of them:
// text from the server for a terminal.
QString printableText(const QByteArray& utf8);

// Host of the update information, from the settings with a built-in default.
QString updateHost();
// https://<host>/files/public/oxiv/oxiv_version.json
QUrl updateInfoUrl();

// Rich text of the update-available box, with the address escaped.
QString updateAvailableText(const QString& url);

// Handles one finished reply: schedules it for deletion and tells the user about a newer version.
void handleUpdateReply(QWidget* mainWindow, QNetworkReply* reply);

// The GET of the update information: no redirect followed, no compression
// asked for, the body read up to one byte past the limit, the whole transfer
// ended after timeLimitMs.
QNetworkReply* requestUpdateInfo(QNetworkAccessManager* manager, const QUrl& url,
                                 int timeLimitMs = UPDATE_TIME_LIMIT_MS);

// TLS check and the one update request of a start; the answer is handled on the GUI thread.
void startUpdateCheck(QWidget* mainWindow);
