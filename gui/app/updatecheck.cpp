#include "updatecheck.h"

#include "messagebox.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslSocket>
#include <QTimer>
#include <QVector>
#include <QWidget>
#include <cstdio>

namespace {

constexpr int SHOWN_CHARACTERS = 200;

// Kept on the reply by requestUpdateInfo while it runs.
constexpr const char* BODY_PROPERTY = "oxivBody";
constexpr const char* CUT_ERROR_PROPERTY = "oxivCutError";
constexpr const char* CUT_ERROR_TEXT_PROPERTY = "oxivCutErrorText";
constexpr const char* TIMED_OUT_PROPERTY = "oxivTimedOut";

// The text may come from the server: it never reaches the terminal raw.
void writeError(const char* format, const QString& text) {
    std::fprintf(stderr, format, printableText(text.toUtf8()).toUtf8().constData());
    std::fflush(stderr);
}

bool isRedirect(const QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid() || (status >= 300 && status < 400);
}

// Ends a reply that is too long. Aborted, it would only say "canceled", and
// Qt tells of an error status only at the end: the verdict so far is kept.
void cutOff(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        reply->setProperty(CUT_ERROR_PROPERTY,
                           int(status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError));
        reply->setProperty(CUT_ERROR_TEXT_PROPERTY,
                           QStringLiteral("Server replied: %1 %2")
                               .arg(status)
                               .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    } else {
        reply->setProperty(CUT_ERROR_PROPERTY, int(reply->error()));
        reply->setProperty(CUT_ERROR_TEXT_PROPERTY, reply->errorString());
    }
    reply->abort();
}

} // namespace

QNetworkReply::NetworkError NetworkReply::error() const {
    if (reply_->property(TIMED_OUT_PROPERTY).isValid()) {
        return QNetworkReply::TimeoutError;
    }
    if (isRedirect(reply_)) {
        return QNetworkReply::TooManyRedirectsError;
    }
    // Cut off at the limit: Qt's verdict from before the cut, so that the body is judged when there was none.
    const QVariant cut = reply_->property(CUT_ERROR_PROPERTY);
    if (cut.isValid()) {
        return QNetworkReply::NetworkError(cut.toInt());
    }
    return reply_->error();
}

QString NetworkReply::errorString() const {
    if (reply_->property(TIMED_OUT_PROPERTY).isValid()) {
        return QStringLiteral("No complete reply from %1 within %2 ms")
            .arg(reply_->url().host())
            .arg(reply_->property(TIMED_OUT_PROPERTY).toInt());
    }
    if (isRedirect(reply_)) {
        return QStringLiteral("Redirect to %1 not followed")
            .arg(reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().toString());
    }
    if (reply_->property(CUT_ERROR_PROPERTY).isValid()) {
        return reply_->property(CUT_ERROR_TEXT_PROPERTY).toString();
    }
    return reply_->errorString();
}

QByteArray NetworkReply::readAll() {
    QByteArray body = reply_->property(BODY_PROPERTY).toByteArray();
    // An aborted reply is closed; what it had is in the property.
    if (reply_->isOpen()) {
        body += reply_->read(qMax<qint64>(0, MAX_UPDATE_REPLY_BYTES + 1 - body.size()));
    }
    return body;
}

QString printableText(const QByteArray& utf8) {
    const QVector<uint> characters = QString::fromUtf8(utf8).toUcs4();
    QString text;
    for (int i = 0; i < characters.size() && i < SHOWN_CHARACTERS; ++i) {
        const uint c = characters[i];
        const QChar::Category category = QChar::category(c);
        if (c == '\\') {
            text += QLatin1String("\\\\");
        } else if (category == QChar::Other_Control || category == QChar::Other_Format ||
                   category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            text += c < 0x100 ? QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'))
                              : QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        } else {
            text += QString::fromUcs4(&c, 1);
        }
    }
    if (characters.size() > SHOWN_CHARACTERS) {
        text += QStringLiteral("... (%1 bytes)").arg(utf8.size());
    }
    return text;
}

QString checkForNewVersion(NetworkReply& reply, int runningVersionCode) {
    if (reply.error() != QNetworkReply::NoError) {
        writeError("Failed to check for new version: %s\n", reply.errorString());
        return QString();
    }
    const QByteArray body = reply.readAll();
    const QJsonDocument document =
        body.size() > MAX_UPDATE_REPLY_BYTES ? QJsonDocument() : QJsonDocument::fromJson(body);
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
    const QSettings settings(QStringLiteral(OXIV_MAKER_NAME), QStringLiteral(OXIV_SETTINGS_NAME));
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
        .arg(escaped, QStringLiteral(OXIV_PROGRAM_NAME));
}

void handleUpdateReply(QWidget* mainWindow, QNetworkReply* reply) {
    reply->deleteLater();
    NetworkReply wrapped(reply);
    const QString url = checkForNewVersion(wrapped, RUNNING_VERSION_CODE);
    if (url.isEmpty()) {
        return;
    }
    QMessageBox box(QMessageBox::Information,
                    QCoreApplication::translate("QCoreApplication", "%1 Update").arg(QStringLiteral(OXIV_PROGRAM_NAME)),
                    updateAvailableText(url), QMessageBox::Ok, mainWindow);
    box.setTextFormat(Qt::RichText);
    messagebox::exec(box);
}

void startUpdateCheck(QWidget* mainWindow) {
    if (!QSslSocket::supportsSsl()) {
        const QString buildVersion = QSslSocket::sslLibraryBuildVersionString();
        const QString runtimeVersion = QSslSocket::sslLibraryVersionString();
        std::fprintf(stderr, "Platform does not support SSL!\nSSL Build Version: %s\nSSL Runtime Version: %s\n",
                     buildVersion.toUtf8().constData(), runtimeVersion.toUtf8().constData());
        std::fflush(stderr);
        messagebox::warning(mainWindow,
                            QCoreApplication::translate("QCoreApplication", "%1 Update Check Failure")
                                .arg(QStringLiteral(OXIV_PROGRAM_NAME)),
                            QCoreApplication::translate("QCoreApplication",
                                                        "Platform does not support SSL!\nSSL "
                                                        "Build Version: %1\nSSL Runtime Version: %2")
                                .arg(buildVersion, runtimeVersion));
    }
    auto* manager = new QNetworkAccessManager(mainWindow);
    QObject::connect(manager, &QNetworkAccessManager::finished, mainWindow,
                     [mainWindow](QNetworkReply* reply) { handleUpdateReply(mainWindow, reply); });
    requestUpdateInfo(manager, updateInfoUrl());
}

QNetworkReply* requestUpdateInfo(QNetworkAccessManager* manager, const QUrl& url, int timeLimitMs) {
    QNetworkRequest request(url);
    // A redirect could lead anywhere, also to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Asked for gzip, Qt would inflate the body before we count it: a few
    // compressed megabytes could fill gigabytes. Asked for identity, Qt hands
    // on the bytes as they came, and the limit holds on them.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    QNetworkReply* reply = manager->get(request);
    reply->setProperty(BODY_PROPERTY, QByteArray());
    // Read as it arrives, so that an endless body ends at the limit instead of filling memory.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        QByteArray body = reply->property(BODY_PROPERTY).toByteArray();
        body += reply->read(MAX_UPDATE_REPLY_BYTES + 1 - body.size());
        reply->setProperty(BODY_PROPERTY, body);
        if (body.size() > MAX_UPDATE_REPLY_BYTES) {
            cutOff(reply);
        }
    });
    // The transfer timeout of Qt only notices silence; a slow drip needs a deadline.
    QTimer::singleShot(timeLimitMs, reply, [reply, timeLimitMs] {
        if (reply->isRunning()) {
            reply->setProperty(TIMED_OUT_PROPERTY, timeLimitMs);
            reply->abort();
        }
    });
    return reply;
}
