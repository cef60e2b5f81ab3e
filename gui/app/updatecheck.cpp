#include "updatecheck.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslSocket>
#include <QWidget>
#include <cstdio>

#ifndef OXIV_UPDATE_HOST_DEFAULT
#define OXIV_UPDATE_HOST_DEFAULT "www.quorvane.com"
#endif

namespace {

const char* const kShortName = "Oxiv";

void writeError(const char* format, const QString& text) {
    std::fprintf(stderr, format, text.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

QNetworkReply::NetworkError NetworkReply::error() const {
    return reply_->error();
}

QString NetworkReply::errorString() const {
    return reply_->errorString();
}

QByteArray NetworkReply::readAll() {
    return reply_->readAll();
}

QString checkForNewVersion(NetworkReply& reply, int runningVersionCode) {
    if (reply.error() != QNetworkReply::NoError) {
        writeError("Failed to check for new version: %s\n", reply.errorString());
        return QString();
    }
    const QByteArray body = reply.readAll();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        writeError("Failed to parse json: %s\n", QString::fromUtf8(body));
        return QString();
    }
    const QJsonObject info = document.object();
    const int versionCode = info.value(QStringLiteral("versionCode")).toInt(0);
    const QString url = info.value(QStringLiteral("url")).toString();
    if (versionCode <= runningVersionCode || url.isEmpty()) {
        return QString();
    }
    // The address ends up as a link in rich text: only web addresses may get there.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty()) {
        writeError("Ignoring download address that is not an http or https address: %s\n", url);
        return QString();
    }
    return url;
}

QString updateHost() {
    const QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("Shutterkeep"));
    return settings.value(QStringLiteral("UpdateHost"), QStringLiteral(OXIV_UPDATE_HOST_DEFAULT)).toString();
}

QUrl updateInfoUrl() {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(updateHost());
    url.setPath(QStringLiteral("/files/public/oxiv/oxiv_version.json"));
    return url;
}

QString updateAvailableText(const QString& url) {
    // toHtmlEscaped leaves the apostrophe alone, which would end the href attribute.
    const QString escaped = url.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return QCoreApplication::translate("QCoreApplication", "A new version of %2 is available. Please visit <a "
                                                           "href='%1'>%1</a> to download the latest version.")
        .arg(escaped, QString::fromLatin1(kShortName));
}

void handleUpdateReply(QWidget* mainWindow, QNetworkReply* reply) {
    reply->deleteLater();
    NetworkReply wrapped(reply);
    const QString url = checkForNewVersion(wrapped, kRunningVersionCode);
    if (url.isEmpty()) {
        return;
    }
    QMessageBox box(QMessageBox::Information,
                    QCoreApplication::translate("QCoreApplication", "%1 Update").arg(QString::fromLatin1(kShortName)),
                    updateAvailableText(url), QMessageBox::Ok, mainWindow);
    box.setTextFormat(Qt::RichText);
    box.exec();
}

void startUpdateCheck(QWidget* mainWindow) {
    if (!QSslSocket::supportsSsl()) {
        const QString buildVersion = QSslSocket::sslLibraryBuildVersionString();
        const QString runtimeVersion = QSslSocket::sslLibraryVersionString();
        std::fprintf(stderr, "Platform does not support SSL!\nSSL Build Version: %s\nSSL Runtime Version: %s\n",
                     buildVersion.toUtf8().constData(), runtimeVersion.toUtf8().constData());
        std::fflush(stderr);
        QMessageBox::warning(mainWindow,
                             QCoreApplication::translate("QCoreApplication", "%1 Update Check Failure")
                                 .arg(QString::fromLatin1(kShortName)),
                             QCoreApplication::translate("QCoreApplication",
                                                         "Platform does not support SSL!\nSSL "
                                                         "Build Version: %1\nSSL Runtime Version: %2")
                                 .arg(buildVersion, runtimeVersion),
                             QMessageBox::Ok);
    }
    auto* manager = new QNetworkAccessManager(mainWindow);
    QObject::connect(manager, &QNetworkAccessManager::finished, mainWindow,
                     [mainWindow](QNetworkReply* reply) { handleUpdateReply(mainWindow, reply); });
    manager->get(QNetworkRequest(updateInfoUrl()));
}
