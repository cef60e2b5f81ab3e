#include "updatecheck.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Answers the three operations from fixed values, as a finished reply would.
class FakeReply : public NetworkReply {
public:
    FakeReply(QByteArray body, QNetworkReply::NetworkError error = QNetworkReply::NoError, QString text = {})
        : body_(std::move(body)), error_(error), text_(std::move(text)) {}
    QNetworkReply::NetworkError error() const override { return error_; }
    QString errorString() const override { return text_; }
    QByteArray readAll() override { return body_; }

private:
    QByteArray body_;
    QNetworkReply::NetworkError error_;
    QString text_;
};

struct Case {
    const char* name;
    QByteArray body;
    QString expected;
    std::string stderrStart; // empty: nothing written
};

QApplication& app() {
    static int argc = 1;
    static char arg0[] = "update_test";
    static char* argv[] = {arg0, nullptr};
    // Windows stay off screen even where a display exists.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication instance(argc, argv);
    return instance;
}

} // namespace

TEST(CheckForNewVersion, DocumentCases) {
    const Case cases[] = {
        {"newer with address", R"({"versionCode": 17, "url": "https://www.quorvane.com/download"})",
         "https://www.quorvane.com/download", ""},
        {"other members ignored", R"({"versionCode": 40, "url": "http://example.org/x", "notes": [1, 2]})",
         "http://example.org/x", ""},
        {"same version", R"({"versionCode": 16, "url": "https://www.quorvane.com/download"})", "", ""},
        {"older", R"({"versionCode": 3, "url": "https://www.quorvane.com/download"})", "", ""},
        {"negative", R"({"versionCode": -17, "url": "https://www.quorvane.com/download"})", "", ""},
        {"code as string", R"({"versionCode": "17", "url": "https://www.quorvane.com/download"})", "", ""},
        {"code missing", R"({"url": "https://www.quorvane.com/download"})", "", ""},
        {"newer without address", R"({"versionCode": 17})", "", ""},
        {"url not a string", R"({"versionCode": 17, "url": 5})", "", ""},
        {"array", R"([{"versionCode": 17, "url": "https://www.quorvane.com/download"}])", "",
         "Failed to parse json: [{\"versionCode\""},
        {"empty body", "", "", "Failed to parse json: \n"},
        {"html page", "<html><body>Not here</body></html>", "",
         "Failed to parse json: <html><body>Not here</body></html>\n"},
        {"script address", R"j({"versionCode": 17, "url": "javascript:alert(1)"})j", "", "Ignoring download address"},
        {"file address", R"({"versionCode": 17, "url": "file:///etc/passwd"})", "", "Ignoring download address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReply reply(c.body);
        testing::internal::CaptureStderr();
        const QString result = checkForNewVersion(reply, kRunningVersionCode);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.expected);
        if (c.stderrStart.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.rfind(c.stderrStart, 0), 0u) << err;
        }
    }
}

TEST(CheckForNewVersion, NetworkErrorWritesItsTextAndIgnoresBody) {
    FakeReply reply(R"({"versionCode": 17, "url": "https://www.quorvane.com/download"})",
                    QNetworkReply::ContentNotFoundError, "Error transferring - server replied: Not Found");
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkForNewVersion(reply, kRunningVersionCode), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to check for new version: Error transferring - server replied: Not Found\n");
}

TEST(UpdateAvailableText, NamesAddressTwiceAndEscapesIt) {
    const QString plain = updateAvailableText("https://www.quorvane.com/download");
    EXPECT_EQ(plain, "A new version of Oxiv is available. Please visit <a href='https://www.quorvane.com/download'>"
                     "https://www.quorvane.com/download</a> to download the latest version.");

    const QString hostile = updateAvailableText("https://x.example/'onmouseover='a()'<b>");
    EXPECT_FALSE(hostile.contains("'onmouseover"));
    EXPECT_FALSE(hostile.contains("<b>"));
    EXPECT_TRUE(hostile.contains("&#39;onmouseover=&#39;a()&#39;&lt;b&gt;"));
}

class UpdateSettings : public testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    }
    QTemporaryDir dir;
};

TEST_F(UpdateSettings, AddressUsesHostSettingAndFixedPath) {
    EXPECT_EQ(updateInfoUrl().toString(), "https://www.quorvane.com/files/public/oxiv/oxiv_version.json");
    QSettings("Quorvane", "Shutterkeep").setValue("UpdateHost", "updates.example.net");
    EXPECT_EQ(updateInfoUrl().toString(), "https://updates.example.net/files/public/oxiv/oxiv_version.json");
}

// A one-shot HTTP server on the loopback, so the real reply wrapper and handler are used.
class LocalServer : public UpdateSettings {
protected:
    void serve(const QByteArray& status, const QByteArray& body) {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this, status, body] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, status, body] {
                if (!socket->readAll().contains("\r\n\r\n")) {
                    return;
                }
                socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        });
    }

    // Runs one request through the handler; returns the texts of any box it showed.
    QStringList fetch(QWidget* window) {
        QStringList shown;
        QNetworkAccessManager manager(window);
        manager.setTransferTimeout(30000); // a broken server must not hang the test
        bool done = false;
        QObject::connect(&manager, &QNetworkAccessManager::finished, window, [&](QNetworkReply* reply) {
            // Close the modal box from inside its own event loop.
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    shown << box->windowTitle() << box->text();
                    EXPECT_EQ(box->parentWidget(), window);
                    box->accept();
                }
            });
            handleUpdateReply(window, reply);
            done = true;
        });
        manager.get(QNetworkRequest(
            QUrl(QString("http://127.0.0.1:%1/files/public/oxiv/oxiv_version.json").arg(server.serverPort()))));
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return shown;
    }

    QTcpServer server;
};

TEST_F(LocalServer, NewerVersionShowsBoxOnHiddenWindow) {
    serve("200 OK", R"({"versionCode": 17, "url": "https://www.quorvane.com/oxiv"})");
    QWidget window; // never shown, as with --background
    const QStringList shown = fetch(&window);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "Oxiv Update");
    EXPECT_EQ(shown[1].count("https://www.quorvane.com/oxiv"), 2);
}

TEST_F(LocalServer, NotFoundWritesOneLineAndShowsNothing) {
    serve("404 Not Found", "<html>missing</html>");
    QWidget window;
    testing::internal::CaptureStderr();
    const QStringList shown = fetch(&window);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(err.rfind("Failed to check for new version: ", 0), 0u) << err;
    EXPECT_NE(err.find("Not Found"), std::string::npos) << err;
}
