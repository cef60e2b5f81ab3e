// The end-to-end cases as a user of the desktop runs them: no root, the card's
// device opened through the ACL the udev rule grants, its FAT mounted by the
// user with fusefat. Run as that user by tests/user/user_e2e.sh, which serves
// the cards as root and names them in the environment; skipped otherwise.
#include "devicemodelfactory.h"
#include "devicemodelimpl.h"
#include "downloadmodel.h"
#include "downloadviewmodel.h"
#include "process.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using e2e::readFile;
using e2e::RunResult;

namespace {

const std::string MARKER = "*PROTECTED DATA*";
const char* const PIN = "2468";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class AsUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() == 0 || env("USER_E2E_DEVICE").empty()) {
            GTEST_SKIP() << "run by tests/user/user_e2e.sh as an unprivileged user";
        }
        device = env("USER_E2E_DEVICE");
        view = env("USER_E2E_VIEW");
        expected = env("USER_E2E_EXPECTED");
        photo = view + "/DCIM/100CAMRA/IMG_0001.JPG";
    }

    RunResult oxivcli(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {e2e::builtProgram("oxivcli"), device};
        argv.insert(argv.end(), args.begin(), args.end());
        e2e::RunOptions options;
        options.timeoutSeconds = 60;
        return e2e::run(argv, options);
    }

    // What a program that keeps the file open reads at its start.
    static std::string readAt(int fd) {
        char start[16] = {};
        return pread(fd, start, sizeof start, 0) == ssize_t(sizeof start) ? std::string(start, sizeof start)
                                                                          : std::string();
    }

    std::string device, view, expected, photo;
};

} // namespace

TEST_F(AsUser, LoginAndLogoutRefreshTheUsersOwnView) {
    const RunResult status = oxivcli({"status"});
    EXPECT_EQ(status.status, 0) << status.describe();
    EXPECT_EQ(status.out.compare(0, 18, "Card state: Locked"), 0) << status.out;
    ASSERT_EQ(readFile(photo).compare(0, MARKER.size(), MARKER), 0) << "the card starts locked";

    const RunResult login = oxivcli({"login", "--pin", PIN});
    ASSERT_EQ(login.status, 0) << login.describe();
    EXPECT_TRUE(readFile(photo) == readFile(expected)) << "the view still shows protected data after the login";

    // A viewer that keeps the photo open must not go on reading it unlocked.
    const int held = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << photo << ": " << std::strerror(errno);
    EXPECT_EQ(readAt(held), readFile(expected).substr(0, 16));
    const RunResult logout = oxivcli({"logout"});
    EXPECT_EQ(logout.status, 0) << logout.describe();
    EXPECT_EQ(readAt(held), MARKER) << "a file held open still reads the unlocked data after the logout";
    close(held);
    EXPECT_EQ(readFile(photo).compare(0, MARKER.size(), MARKER), 0) << "the view still shows unlocked data";
}

// The download dialog's view model, over the user's view, as Oxiv runs it.
TEST_F(AsUser, DesktopDownloadCopiesTheRecordingsAndWipesTheCard) {
    auto deviceModel = std::make_shared<DeviceModelImpl>(QFile::encodeName(QString::fromStdString(view)));
    const QString backup = QString::fromStdString(env("USER_E2E_BACKUP"));
    DownloadViewModel viewModel(QString::fromStdString(view), new DownloadModel, deviceModel);
    viewModel.setDestinationPath(backup);
    int loggedIn = 0, finished = 0;
    QObject::connect(&viewModel, &DownloadViewModel::loginSucceeded, [&] { ++loggedIn; });
    QObject::connect(&viewModel, &DownloadViewModel::backupFinished, [&] { ++finished; });
    viewModel.login(QString::fromLatin1(PIN));
    ASSERT_EQ(loggedIn, 1) << viewModel.loginErrorMessage().toStdString();
    viewModel.startDownload();
    ASSERT_EQ(finished, 1) << viewModel.errorMessage().toStdString();

    const QString copy = QDir(viewModel.backupPath()).filePath(QStringLiteral("DCIM/100CAMRA/IMG_0001.JPG"));
    EXPECT_TRUE(readFile(QFile::encodeName(copy).toStdString()) == readFile(expected)) << copy.toStdString();
    // The wiped card, seen through the same mount.
    QDirIterator left(QString::fromStdString(view) + QStringLiteral("/DCIM"), QDir::Files,
                      QDirIterator::Subdirectories);
    EXPECT_FALSE(left.hasNext()) << "left on the card: " << left.next().toStdString();
    EXPECT_TRUE(deviceModel->isSecurityActive());
}

// The udev rule gives an archive card to nobody: the user cannot read it raw,
// and knows it only by what udev recorded of it.
TEST_F(AsUser, ArchiveCardWithoutAccessIsListedAsNotSupported) {
    const QString archive = QString::fromStdString(env("USER_E2E_ARCHIVE_VIEW"));
    ASSERT_FALSE(archive.isEmpty());
    DeviceModelFactory factory;
    const DeviceList devices = factory.scanDevices();
    const Device* camera = nullptr;
    const Device* unsupported = nullptr;
    for (const Device& found : devices) {
        if (found.path == QString::fromStdString(view)) {
            camera = &found;
        } else if (found.path == archive) {
            unsupported = &found;
        }
    }
    ASSERT_NE(camera, nullptr) << "the camera card in the user's view is not listed";
    EXPECT_TRUE(camera->isSupported);
    ASSERT_NE(unsupported, nullptr) << "the archive card at " << archive.toStdString() << " is not listed";
    EXPECT_FALSE(unsupported->isSupported);
    EXPECT_EQ(unsupported->variant, ArchiveCard);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
