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
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points to the application object in main, which is set before the tests run and outlives them.
SingleApplication* g_app = nullptr;

// Without OXIV_BIN_DIR the program is looked for in the current directory.
QString programPath() {
    return QDir(qEnvironmentVariable("OXIV_BIN_DIR")).filePath("Oxiv");
}

// Starts from this process's own environment and replaces two entries. The runtime folder decides
// which primary a started program meets: given the same folder it finds that primary, given
// another it knows nothing of it. The offscreen platform lets it run without a display.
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
            // Skipping in SetUp keeps the test body from running at all, so the tests need no
            // check of their own for the program.
            GTEST_SKIP() << "no program at " << programPath().toStdString();
        }
    }
};

TEST_F(SingleInstanceTest, SecondStartFromAnotherPathRaisesTheFirstAndEndsWithZero) {
    ASSERT_TRUE(g_app->isPrimary());
    auto cards = std::make_shared<testsupport::FakeCards>();
    MainWindow window(new testsupport::FakeFactory(cards), new testsupport::FakeFactory(cards), -1);
    // The window is the context object, so the connection ends with it. The application object
    // outlives this test and would otherwise call into a destroyed window.
    QObject::connect(g_app, &SingleApplication::instanceStarted, &window, [&] { window.bringToFront(); });
    // Minimized and then hidden, so the raise has two things to undo: the window must be visible
    // again and no longer minimized. Both are checked at the end.
    window.showMinimized();
    window.hide();

    // Same executable name, other folder: still the same instance.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString copy = elsewhere.filePath("Oxiv");
    // QFile::copy carries the permissions over, so the copy can be executed.
    ASSERT_TRUE(QFile::copy(programPath(), copy));

    QProcess second;
    second.setProcessEnvironment(environmentWithRuntimeDir(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    second.start(copy, QStringList());
    ASSERT_TRUE(second.waitForStarted());
    // Not QProcess::waitForFinished, which would block this thread without running its event loop.
    // This process is the primary, and needs that loop to handle the second start.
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
    // A runtime folder apart from the one main set up. Otherwise the programs started here would
    // meet this test process as their primary and none of them would become one.
    const QProcessEnvironment environment = environmentWithRuntimeDir(runtime.path());

    auto startProgram = [&](QProcess& process) {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(runtime.path());
        process.start(programPath(), QStringList{"--background"});
        return process.waitForStarted();
    };
    // Both kinds of file must be there. The socket is listed with QDir::System, because
    // QDir::Files covers regular files only.
    auto waitForLeftovers = [&] {
        return testsupport::waitFor([&] {
            return !QDir(runtime.path()).entryList({"*.lock"}, QDir::Files).isEmpty() &&
                   !QDir(runtime.path()).entryList({"*.socket"}, QDir::System).isEmpty();
        });
    };

    QProcess first;
    ASSERT_TRUE(startProgram(first));
    ASSERT_TRUE(waitForLeftovers());
    // On Unix this sends SIGKILL, which gives the program no chance to clean up. The second wait
    // for the files confirms that they really stayed behind.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    ASSERT_TRUE(waitForLeftovers()) << "a killed process leaves its files";

    QProcess next;
    ASSERT_TRUE(startProgram(next));
    QProcess third;
    // Give the next start the lock before the third asks for it.
    ASSERT_TRUE(testsupport::waitFor([&] {
        // The first line of the lock file is the process id of its holder. The file left by the
        // killed program still has the old id, so its presence alone proves nothing; the wait ends
        // when the id is that of the new process. If no file is listed, value(0) is empty, the
        // folder itself cannot be opened as a file, and the wait goes on.
        QFile lock(QDir(runtime.path()).filePath(QDir(runtime.path()).entryList({"*.lock"}).value(0)));
        return lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == next.processId();
    }));
    ASSERT_TRUE(startProgram(third));
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0);
    // Taken together: the third start ended with zero because it found a primary, and the one
    // still running is the primary it found.
    EXPECT_EQ(next.state(), QProcess::Running) << "the next start did not become the primary";

    next.kill();
    next.waitForFinished(10000);
}

// The lock and the socket live only in a folder of the user's own, not a link
// and closed to others. Where the session's runtime folder and Qt's fallback
// for it are taken, the program makes a folder of its own with mkdtemp and
// keeps its name in the cache folder, where the next start finds it.
TEST_F(SingleInstanceTest, FoldersOthersCouldTakeAreNotUsed) {
    // Any user id but our own will do, and no account needs to have it, since chown takes the bare
    // number.
    const uid_t other = ::getuid() == 65534 ? 65533 : 65534;
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_TRUE(me);
    struct Folders {
        QString runtime, fallback, temp, cache, elsewhere;
    };
    // The mode is set first, as an ordinary owner could not change it after giving the folder
    // away. With 0700 the folder is closed to others, so its owner is the one thing wrong with it.
    const auto giveAway = [other](const QString& folder) {
        return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0 &&
               ::chown(QFile::encodeName(folder).constData(), other, other) == 0;
    };
    const struct {
        const char* name;
        std::function<bool(const Folders&)> take; // false: cannot be set up here
    } cases[] = {
        {"both another user's", [&](const Folders& f) { return giveAway(f.runtime) && giveAway(f.fallback); }},
        {"open to others, and a link to a private folder",
         [&](const Folders& f) {
             // Here ownership is right and something else is wrong: the runtime folder is readable
             // by others, and the fallback is a link. The link's target is private, so being a
             // link is the sole reason to turn it down.
             return ::chmod(QFile::encodeName(f.runtime).constData(), 0755) == 0 &&
                    QDir(f.fallback).removeRecursively() &&
                    ::chmod(QFile::encodeName(f.elsewhere).constData(), 0700) == 0 &&
                    QFile::link(f.elsewhere, f.fallback);
         }},
        {"the remembered folder another user's too",
         [&](const Folders& f) {
             // The name has the same "oxiv-" beginning as the folders the program makes, so the
             // prefix check further down has to rule this one out by its full name.
             const QString taken = QDir(f.temp).filePath("oxiv-taken");
             QFile record(QDir(f.cache).filePath("oxiv-runtime-folder"));
             return giveAway(f.runtime) && giveAway(f.fallback) && QDir().mkdir(taken) && giveAway(taken) &&
                    record.open(QIODevice::WriteOnly) && record.write(QFile::encodeName(taken) + "\n") > 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime, temp, cache, elsewhere;
        ASSERT_TRUE(runtime.isValid() && temp.isValid() && cache.isValid() && elsewhere.isValid());
        // The fallback is named after the user, below the temporary folder: for root it is
        // "runtime-root". It must carry the name Qt would use, or the program would never come
        // across the prepared folder.
        const Folders folders{runtime.path(),
                              temp.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(me->pw_name)),
                              temp.path(), cache.path(), elsewhere.path()};
        // Has to exist before the case is set up, which gives it away or replaces it with a link.
        ASSERT_TRUE(QDir().mkdir(folders.fallback));
        if (!c.take(folders)) {
            // Ends the whole test and not just this case.
            GTEST_SKIP() << "giving a folder to another user needs root";
        }
        QProcessEnvironment environment = environmentWithRuntimeDir(runtime.path());
        // Sends the fallback folder and the folder the program makes below "temp", and its record
        // of the name below "cache", so the user's real folders stay untouched.
        environment.insert("TMPDIR", temp.path());
        environment.insert("XDG_CACHE_HOME", cache.path());
        const auto start = [&](QProcess& process) {
            process.setProcessEnvironment(environment);
            process.setWorkingDirectory(temp.path());
            process.start(programPath(), QStringList{"--background"});
            return process.waitForStarted();
        };

        QProcess first;
        ASSERT_TRUE(start(first));
        QString used;
        // Ends in one of three ways: a lock appears in a folder that should have been refused, the
        // program stops, or a lock appears in the recorded folder. The record is read again on
        // each pass, because it may not exist yet or, in the last case, still name the taken
        // folder.
        const bool locked = testsupport::waitFor([&] {
            QFile record(QDir(cache.path()).filePath("oxiv-runtime-folder"));
            used = record.open(QIODevice::ReadOnly) ? QFile::decodeName(record.readAll().trimmed()) : QString();
            // A lock in a taken folder ends the wait too.
            for (const QString& folder : {runtime.path(), folders.fallback}) {
                if (!QDir(folder).entryList({"*.lock"}, QDir::Files).isEmpty()) {
                    return true;
                }
            }
            return first.state() != QProcess::Running ||
                   (!used.isEmpty() && !QDir(used).entryList({"*.lock"}, QDir::Files).isEmpty());
        });
        ASSERT_TRUE(locked && first.state() == QProcess::Running)
            << "no lock in a folder of its own: " << first.readAllStandardError().toStdString();
        struct stat info {};
        // lstat does not follow links, so a link in place of the folder would fail the directory
        // check instead of passing through its target.
        ASSERT_EQ(::lstat(QFile::encodeName(used).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(used.startsWith(temp.filePath("oxiv-")) && used != temp.filePath("oxiv-taken"))
            << used.toStdString();
        // QDir::System makes sockets show up too. "elsewhere" is the link's target, where anything
        // written through the link would land. In the cases that do not create "oxiv-taken", a
        // missing folder lists as empty and passes.
        for (const QString& folder :
             {runtime.path(), folders.fallback, elsewhere.path(), temp.filePath("oxiv-taken")}) {
            EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
                << folder.toStdString();
        }

        // The next start meets the first in the remembered folder.
        QProcess second;
        ASSERT_TRUE(start(second));
        // Blocking is fine here, as the primary that has to answer is a separate process.
        EXPECT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished(10000);
        // Given back, so that the temporary folders can be removed.
        for (const QString& folder : {runtime.path(), folders.fallback, temp.filePath("oxiv-taken")}) {
            ::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid());
        }
    }
}

} // namespace

// A main of its own, since the application object must itself be the primary that the tests need.
// The environment and the application name are set before that object is built, because its
// constructor settles who is primary. The folder is declared first, so it is deleted after the
// application has gone.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A runtime folder of our own, so that parallel tests and a running
    // program of the same user do not meet us.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QCoreApplication::setApplicationName("Oxiv");
    // The program under test lies at another path than this test, and the copy at a third. Leaving
    // path and version out of the identity is what lets them meet.
    SingleApplication app(argc, argv, true,
                          SingleApplication::User | SingleApplication::SecondaryNotification |
                              SingleApplication::ExcludeAppVersion | SingleApplication::ExcludeAppPath);
    g_app = &app;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
