// The single-instance rule with the real program: this test process is the
// primary of the identity "Oxiv"; the program started again only tells it.
#include "../views/fakecards.h"
#include "mainwindow.h"
#include "qttest.h"
#include "singleapplication.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SingleApplication* g_app = nullptr;

QString programPath() {
    return QDir(qEnvironmentVariable("OXIV_BIN_DIR")).filePath("Oxiv");
}

QProcessEnvironment environmentWithRuntimeDir(const QString& runtimeDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtimeDir);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFile::exists(programPath())) {
            GTEST_SKIP() << "no program at " << programPath().toStdString();
        }
    }
};

TEST_F(SingleInstanceTest, SecondStartFromAnotherPathRaisesTheFirstAndEndsWithZero) {
    ASSERT_TRUE(g_app->isPrimary());
    auto cards = std::make_shared<testsupport::FakeCards>();
    MainWindow window(new testsupport::FakeFactory(cards), new testsupport::FakeFactory(cards), -1);
    QObject::connect(g_app, &SingleApplication::instanceStarted, &window, [&] { window.bringToFront(); });
    window.showMinimized();
    window.hide();

    // Same executable name, other folder: still the same instance.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString copy = elsewhere.filePath("Oxiv");
    ASSERT_TRUE(QFile::copy(programPath(), copy));

    QProcess second;
    second.setProcessEnvironment(environmentWithRuntimeDir(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    second.start(copy, QStringList());
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(testsupport::waitFor([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return window.isVisible(); }));
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
}

// A primary killed outright leaves its lock and socket behind; the next start
// must still become the primary.
TEST_F(SingleInstanceTest, CrashedPrimaryDoesNotBlockTheNextStart) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QProcessEnvironment environment = environmentWithRuntimeDir(runtime.path());

    auto startProgram = [&](QProcess& process) {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(runtime.path());
        process.start(programPath(), QStringList{"--background"});
        return process.waitForStarted();
    };
    auto waitForLeftovers = [&] {
        return testsupport::waitFor([&] {
            return !QDir(runtime.path()).entryList({"*.lock"}, QDir::Files).isEmpty() &&
                   !QDir(runtime.path()).entryList({"*.socket"}, QDir::System).isEmpty();
        });
    };

    QProcess first;
    ASSERT_TRUE(startProgram(first));
    ASSERT_TRUE(waitForLeftovers());
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    ASSERT_TRUE(waitForLeftovers()) << "a killed process leaves its files";

    QProcess next;
    ASSERT_TRUE(startProgram(next));
    QProcess third;
    // Give the next start the lock before the third asks for it.
    ASSERT_TRUE(testsupport::waitFor([&] {
        QFile lock(QDir(runtime.path()).filePath(QDir(runtime.path()).entryList({"*.lock"}).value(0)));
        return lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == next.processId();
    }));
    ASSERT_TRUE(startProgram(third));
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(next.state(), QProcess::Running) << "the next start did not become the primary";

    next.kill();
    next.waitForFinished(10000);
}

// The lock and the socket live only in a folder of the user's own: with the
// runtime folder and Qt's fallback for it both someone else's, the program
// ends with 1 and puts nothing into either.
TEST_F(SingleInstanceTest, RuntimeFolderOfAnotherUserIsNotUsed) {
    QTemporaryDir runtime;
    QTemporaryDir temp;
    ASSERT_TRUE(runtime.isValid() && temp.isValid());
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_TRUE(me);
    const QString fallback = temp.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(me->pw_name));
    ASSERT_TRUE(QDir().mkdir(fallback));
    const uid_t other = ::getuid() == 65534 ? 65533 : 65534;
    for (const QString& folder : {runtime.path(), fallback}) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        if (::chown(QFile::encodeName(folder).constData(), other, other) != 0) {
            GTEST_SKIP() << "giving a folder to another user needs root";
        }
    }
    QProcessEnvironment environment = environmentWithRuntimeDir(runtime.path());
    environment.insert("TMPDIR", temp.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(temp.path());
    program.start(programPath(), QStringList{"--background"});
    ASSERT_TRUE(program.waitForStarted());
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished(10000);
        FAIL() << "the program ran without a folder of its own";
    }
    EXPECT_EQ(program.exitCode(), 1);
    for (const QString& folder : {runtime.path(), fallback}) {
        EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
            << folder.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A runtime folder of our own, so that parallel tests and a running
    // program of the same user do not meet us.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QCoreApplication::setApplicationName("Oxiv");
    SingleApplication app(argc, argv, true,
                          SingleApplication::User | SingleApplication::SecondaryNotification |
                              SingleApplication::ExcludeAppVersion | SingleApplication::ExcludeAppPath);
    g_app = &app;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
