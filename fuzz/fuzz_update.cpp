// The update document: checkForNewVersion on a finished reply whose body is
// the input. The address it returns must be empty or an http(s) address with
// a host, taken unchanged from a document that announces a newer version, and
// the rich text built from it must keep the address inside its link.
#include "check.h"
#include "updatecheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <cstddef>
#include <cstdint>

namespace {

class BodyReply : public NetworkReply {
public:
    explicit BodyReply(QByteArray body) : body_(std::move(body)) {}
    QNetworkReply::NetworkError error() const override { return QNetworkReply::NoError; }
    QString errorString() const override { return QString(); }
    QByteArray readAll() override { return body_; }

private:
    QByteArray body_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzcheck::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    BodyReply reply(body);
    const QString address = checkForNewVersion(reply, RUNNING_VERSION_CODE);
    if (address.isEmpty()) {
        return 0;
    }

    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    FUZZ_CHECK(!url.host().isEmpty());

    const QJsonDocument document = QJsonDocument::fromJson(body);
    FUZZ_CHECK(document.isObject());
    const QJsonObject info = document.object();
    FUZZ_CHECK(info.value(QStringLiteral("versionCode")).toInt(0) > RUNNING_VERSION_CODE);
    FUZZ_CHECK(info.value(QStringLiteral("url")).toString() == address);

    // The template has two tags and two quotes of its own; the address adds none.
    const QString text = updateAvailableText(address);
    FUZZ_CHECK(text.count(QLatin1Char('<')) == 2 && text.count(QLatin1Char('>')) == 2);
    FUZZ_CHECK(text.count(QLatin1Char('\'')) == 2 && text.count(QLatin1Char('"')) == 0);
    return 0;
}
