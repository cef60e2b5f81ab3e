/*
 * Tests the update check at two levels. The first tests hand a FakeReply straight to
 * checkForNewVersion and compare the address it returns and what it writes to standard error. The
 * LocalServer tests send a real request to a server on the loopback and pass the reply to
 * handleUpdateReply, with MessageBoxes standing in for the user. There, serve must come before
 * fetch, since it starts the server and thereby settles the port; the server records each
 * request's path and headers for later checks.
 */
#include "messageboxes.h"
#include "qttest.h"
#include "updatecheck.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <zlib.h>

namespace {

// Answers the three operations from fixed values, as a finished reply would.
class FakeReply : public NetworkReply {
public:
    // The body is handed over whole, whatever its length, so the case over the size limit tests
    // the check in checkForNewVersion and not a cut made while reading.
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

// A newer-version document, padded with spaces to exactly size bytes.
QByteArray paddedDocument(int size) {
    QByteArray document = R"({"versionCode": 17, "url": "https://www.quorvane.com/download"})";
    // The spaces go in front of the closing brace, where JSON allows them, so the document stays
    // valid and only its length can make it fail. size must not be below the unpadded length.
    document.insert(document.size() - 1, QByteArray(size - document.size(), ' '));
    return document;
}

} // namespace

TEST(CheckForNewVersion, DocumentCases) {
    // The codes lie around a running version of 16: 17 and 40 are newer; 16, 3 and -17 are not. A
    // document that merely offers nothing, or has a member of the wrong type, gives an empty
    // result in silence. A body that is no JSON object is reported, and so is a valid document
    // that is one byte too long.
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
        {"largest accepted", paddedDocument(MAX_UPDATE_REPLY_BYTES), "https://www.quorvane.com/download", ""},
        {"one byte over the limit", paddedDocument(MAX_UPDATE_REPLY_BYTES + 1), "",
         "Failed to parse json: {\"versionCode\": 17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReply reply(c.body);
        testing::internal::CaptureStderr();
        const QString result = checkForNewVersion(reply, RUNNING_VERSION_CODE);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.expected);
        // Needs its own branch: every text starts with the empty string, so the prefix check below
        // would accept any output.
        if (c.stderrStart.empty()) {
            EXPECT_EQ(err, "");
        } else {
            // rfind from position 0 can only match at the start, so 0 means that err begins with
            // the expected text.
            EXPECT_EQ(err.rfind(c.stderrStart, 0), 0u) << err;
        }
    }
}

// The address becomes a link in the box: only a web address with a host may.
TEST(CheckForNewVersion, OnlyWebAddressesWithAHostAreOffered) {
    const struct {
        const char* url;
        bool offered;
    } cases[] = {
        {"https://www.quorvane.com/download", true},
        {"HTTP://www.quorvane.com/download", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https:///download", false},
        {"http:download", false},
        {"//www.quorvane.com/download", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        FakeReply reply(QByteArray(R"({"versionCode": 17, "url": ")") + c.url + "\"}");
        testing::internal::CaptureStderr();
        const QString result = checkForNewVersion(reply, RUNNING_VERSION_CODE);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.offered) {
            // The address comes back as it was written, the upper-case "HTTP" included.
            EXPECT_EQ(result, c.url);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(result, "");
            EXPECT_EQ(err,
                      "Ignoring download address that is not an http or https address: " + std::string(c.url) + "\n");
        }
    }
}

TEST(CheckForNewVersion, NetworkErrorWritesItsTextAndIgnoresBody) {
    // This body alone would give an address, so the empty result shows that the error decides
    // before the body counts.
    FakeReply reply(R"({"versionCode": 17, "url": "https://www.quorvane.com/download"})",
                    QNetworkReply::ContentNotFoundError, "Error transferring - server replied: Not Found");
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkForNewVersion(reply, RUNNING_VERSION_CODE), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to check for new version: Error transferring - server replied: Not Found\n");
}

TEST(UpdateAvailableText, NamesAddressTwiceAndEscapesIt) {
    const QString plain = updateAvailableText("https://www.quorvane.com/download");
    EXPECT_EQ(plain, "A new version of Oxiv is available. Please visit <a href='https://www.quorvane.com/download'>"
                     "https://www.quorvane.com/download</a> to download the latest version.");

    // The link puts its address in single quotes, so a bare quote in the address would end the
    // href value and turn the rest into markup.
    const QString hostile = updateAvailableText("https://x.example/'onmouseover='a()'<b>");
    EXPECT_FALSE(hostile.contains("'onmouseover"));
    EXPECT_FALSE(hostile.contains("<b>"));
    EXPECT_TRUE(hostile.contains("&#39;onmouseover=&#39;a()&#39;&lt;b&gt;"));
}

class UpdateSettings : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Sends settings objects created from now on to the fresh folder, so a test neither reads
        // nor changes the user's own settings and starts with none stored.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    }
    QTemporaryDir dir;
};

TEST_F(UpdateSettings, AddressUsesHostSettingAndFixedPath) {
    EXPECT_EQ(updateInfoUrl().toString(), "https://www.quorvane.com/files/public/oxiv/oxiv_version.json");
    // The temporary object is destroyed at the end of the statement, which writes the value out
    // before updateInfoUrl reads it.
    QSettings("Quorvane", "Shutterkeep").setValue("UpdateHost", "updates.example.net");
    EXPECT_EQ(updateInfoUrl().toString(), "https://updates.example.net/files/public/oxiv/oxiv_version.json");
}

// An HTTP server on the loopback, so the real request, reply wrapper and handler are used.
class LocalServer : public UpdateSettings {
protected:
    using Answer = std::function<void(QTcpSocket*)>;

    // Calls answer for every request once its headers are in.
    void serve(Answer answer) {
        // A fresh start for each case of a table.
        server.close();
        // Otherwise the handler of the previous case would run first on a new connection and take
        // the socket, and the new handler would get null from nextPendingConnection.
        QObject::disconnect(&server, &QTcpServer::newConnection, nullptr, nullptr);
        // No port is given, so the system picks a free one; url() asks the server for it.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        // answer is captured by value because serve has long returned when a connection arrives.
        QObject::connect(&server, &QTcpServer::newConnection, [this, answer] {
            QTcpSocket* socket = server.nextPendingConnection();
            // Belongs to this one connection and outlives a single readyRead, since the headers
            // may arrive in several pieces.
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, answer] {
                *request += socket->readAll();
                if (!request->contains("\r\n\r\n")) {
                    return;
                }
                // The second word of the request line: "GET /a HTTP/1.1" gives "/a".
                paths << request->split(' ').value(1);
                requests << *request;
                // A further request on the same connection starts from an empty buffer.
                request->clear();
                answer(socket);
            });
        });
    }

    // Gives every request the same complete reply. Each line in headers must bring its own "\r\n",
    // because the Connection line follows directly.
    void serve(const QByteArray& status, const QByteArray& body, const QByteArray& headers = {}) {
        serve([status, body, headers](QTcpSocket* socket) {
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n" + headers + "Connection: close\r\n\r\n" + body);
            // Closes only after the queued bytes have been sent.
            socket->disconnectFromHost();
        });
    }

    QString url(const QString& path = "/files/public/oxiv/oxiv_version.json") {
        return QString("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    // Runs one request through the handler; returns the texts of any box it showed.
    QStringList fetch(QWidget* window, int timeLimitMs = UPDATE_TIME_LIMIT_MS) {
        // Must exist before the reply is handled: a box is then recorded and answered with Ok
        // instead of waiting for a user.
        testsupport::MessageBoxes boxes;
        QNetworkAccessManager manager(window);
        bool done = false;
        QObject::connect(&manager, &QNetworkAccessManager::finished, window, [&](QNetworkReply* reply) {
            handleUpdateReply(window, reply);
            // Set after the handler has returned, so any box it showed is already recorded when
            // the wait ends.
            done = true;
        });
        requestUpdateInfo(&manager, QUrl(url()), timeLimitMs);
        // A check that never ends fails here instead of hanging.
        EXPECT_TRUE(testsupport::waitFor([&] { return done; })) << "no reply";
        QStringList shown;
        for (const testsupport::MessageBoxes::Shown& box : boxes.shown) {
            // Two entries for each box, title then text; an empty list means that no box was
            // shown.
            shown << box.title << box.text;
            EXPECT_EQ(box.parent, window);
        }
        return shown;
    }

    // Standard error of one fetch, which must be a single line a terminal shows as it is.
    std::string fetchError(QWidget* window, int timeLimitMs = UPDATE_TIME_LIMIT_MS) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(fetch(window, timeLimitMs).isEmpty());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty());
        // A long body must therefore be shortened in the message, not printed whole.
        EXPECT_LT(err.size(), 400u) << err;
        for (size_t i = 0; i < err.size(); ++i) {
            const auto c = static_cast<unsigned char>(err[i]);
            const bool last = i + 1 == err.size();
            // Only the last byte may be a line break. Bytes from 0x80 up pass here, since they can
            // be part of UTF-8 text.
            EXPECT_TRUE(last ? c == '\n' : (c >= 0x20 && c != 0x7f)) << "byte " << int(c) << " at " << i;
            // C1 controls, which some terminals obey, encoded as UTF-8.
            if (c == 0xc2 && !last) {
                // U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f; other characters
                // that start with 0xc2 are allowed.
                const auto next = static_cast<unsigned char>(err[i + 1]);
                EXPECT_FALSE(next >= 0x80 && next < 0xa0) << "C1 control at " << i;
            }
        }
        return err;
    }

    QTcpServer server;
    QList<QByteArray> paths;
    QList<QByteArray> requests; // each one's request line and headers
};

TEST_F(LocalServer, NewerVersionShowsBoxOnHiddenWindow) {
    serve("200 OK", R"({"versionCode": 17, "url": "https://www.quorvane.com/oxiv"})");
    QWidget window; // never shown, as with --background
    const QStringList shown = fetch(&window);
    // Title and text of exactly one box.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "Oxiv Update");
    // Once as the link's target and once as its visible text.
    EXPECT_EQ(shown[1].count("https://www.quorvane.com/oxiv"), 2);
}

// Also when the error page is longer than any document may be.
TEST_F(LocalServer, NotFoundWritesOneLineAndShowsNothing) {
    for (const int size : {20, 2 * MAX_UPDATE_REPLY_BYTES}) {
        SCOPED_TRACE(size);
        // The two tags take 13 characters, so the page is exactly size bytes long: for 20 there
        // are 7 letters between them.
        serve("404 Not Found", "<html>" + QByteArray(size - 13, 'x') + "</html>");
        QWidget window;
        testing::internal::CaptureStderr();
        const QStringList shown = fetch(&window);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(shown.isEmpty());
        EXPECT_EQ(err.rfind("Failed to check for new version: ", 0), 0u) << err;
        EXPECT_NE(err.find("Not Found"), std::string::npos) << err;
    }
}

// Whatever the server puts into the body, the status line or the address reaches the terminal escaped.
TEST_F(LocalServer, ControlCharactersAreEscapedOnStandardError) {
    // In the first case the bytes 0xc2 0x9b are one character, U+009B, and come out as a single
    // \x9b. The address case sends JSON escapes, so its body holds no control character; they
    // appear only once the document has been parsed, and the message must escape them then.
    const struct {
        const char* name;
        QByteArray status;
        QByteArray body;
        std::string expected;
    } cases[] = {
        {"body", "200 OK", "\x1b]0;owned\x07\x1b[2J\r\nnot json\xc2\x9b",
         "Failed to parse json: \\x1b]0;owned\\x07\\x1b[2J\\x0d\\x0anot json\\x9b\n"},
        {"status text", "404 \x1b[2Jgone", "", "\\x1b[2Jgone"},
        {"address", "200 OK", "{\"versionCode\": 17, \"url\": \"javascript:\\u001b[2J\\u202e\"}",
         "Ignoring download address that is not an http or https address: javascript:\\x1b[2J\\u202e\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.status, c.body);
        QWidget window;
        const std::string err = fetchError(&window);
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    }
}

// The body never stops: the reply is cut at the limit and judged as unreadable.
TEST_F(LocalServer, EndlessBodyIsCutAtTheLimit) {
    constexpr qint64 ENDLESS = 256 * 1024 * 1024;
    qint64 sent = 0;
    serve([&sent](QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"a\": \"");
        // Queues the next 64 KiB only when everything before has left, so at most one block waits
        // in memory and sent stops growing once the client hangs up.
        const auto more = [socket, &sent] {
            if (socket->bytesToWrite() == 0 && sent < ENDLESS && socket->state() == QAbstractSocket::ConnectedState) {
                sent += socket->write(QByteArray(64 * 1024, 'x'));
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    });
    QWidget window;
    const std::string err = fetchError(&window);
    EXPECT_EQ(err.rfind("Failed to parse json: {\"a\": \"xxx", 0), 0u) << err;
    // Counts the bytes that were kept, not those the server sent.
    EXPECT_NE(err.find("... (65537 bytes)\n"), std::string::npos) << err;
    EXPECT_LT(sent, ENDLESS) << "the whole body was read";
}

// Peak resident memory of this process, in KiB.
long peakResidentKiB() {
    // Reads the line "VmHWM: 12345 kB" as 12345. The mark never falls while the process runs, so
    // two readings differ by how far the peak has risen in between. The result is -1 where it
    // cannot be read.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// A small gzip body that inflates to 256 MiB, sent although the request asked
// for none: the limit counts the bytes that came, not what they inflate to.
TEST_F(LocalServer, CompressedBodyIsNeitherAskedForNorInflated) {
    constexpr int INFLATED = 256 * 1024 * 1024;
    QByteArray bomb;
    {
        // gzip: header, raw deflate of zeros, CRC-32 and length of the inflated data.
        z_stream stream{};
        // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its
        // own.
        ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
        const QByteArray zeros(1024 * 1024, '\0');
        QByteArray out(1024 * 1024, '\0');
        for (int i = 0; i < INFLATED / zeros.size(); ++i) {
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
            stream.avail_in = uInt(zeros.size());
            // The same 1 MiB of zeros goes in 256 times; only the last round finishes the stream.
            const int flush = i + 1 == INFLATED / zeros.size() ? Z_FINISH : Z_NO_FLUSH;
            // A full output buffer means that more may be waiting, so deflate is called again
            // until it leaves room.
            do {
                stream.next_out = reinterpret_cast<Bytef*>(out.data());
                stream.avail_out = uInt(out.size());
                deflate(&stream, flush);
                bomb.append(out.constData(), out.size() - int(stream.avail_out));
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
    }
    // Over the limit even when compressed, so the reply is cut, yet under 1 MiB, so that the
    // transfer itself cannot explain a large rise in memory.
    ASSERT_GT(bomb.size(), MAX_UPDATE_REPLY_BYTES);
    ASSERT_LT(bomb.size(), 1024 * 1024);
    QByteArray acceptEncoding;
    serve([&](QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                      "Content-Length: " +
                      QByteArray::number(bomb.size()) + "\r\nConnection: close\r\n\r\n" + bomb);
        socket->disconnectFromHost();
    });
    // Taken after the body has been built, so that the memory used for compressing is not counted
    // as the client's.
    const long before = peakResidentKiB();
    QWidget window;
    const std::string err = fetchError(&window);
    // The gzip magic as it came, not the inflated zeros.
    EXPECT_EQ(err.rfind("Failed to parse json: \\x1f", 0), 0u) << err;
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024) << "KiB more at the peak";
    EXPECT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests.value(0).contains("\r\nAccept-Encoding: identity\r\n")) << requests.value(0).toStdString();
}

// A byte now and then keeps Qt's idle timeout quiet; the time limit still ends the transfer.
TEST_F(LocalServer, SlowBodyEndsAtTheTimeLimit) {
    serve([](QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{");
        // A child of the socket, so it stops when the connection's socket is deleted. At one byte
        // every 20 ms the promised 1000000 bytes would take over five hours.
        auto* drip = new QTimer(socket);
        QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
        drip->start(20);
    });
    QWidget window;
    // At 300 ms about 15 of those bytes have come, so only the time limit can have ended the
    // transfer.
    const std::string err = fetchError(&window, 300);
    EXPECT_EQ(err, "Failed to check for new version: No complete reply from 127.0.0.1 within 300 ms\n");
}

// The redirect's own body is a newer version; neither it nor the target counts.
TEST_F(LocalServer, RedirectIsNotFollowed) {
    const QByteArray newer = R"({"versionCode": 17, "url": "https://www.quorvane.com/oxiv"})";
    serve("302 Found", newer, "Location: /elsewhere.json\r\n");
    QWidget window;
    const std::string err = fetchError(&window);
    EXPECT_EQ(err, "Failed to check for new version: Redirect to /elsewhere.json not followed\n");
    // A single path shows that the target was never asked for; fetchError has already checked that
    // the redirect's own body led to no box.
    EXPECT_EQ(paths, (QList<QByteArray>{"/files/public/oxiv/oxiv_version.json"}));
}

OXIV_QT_TEST_MAIN
