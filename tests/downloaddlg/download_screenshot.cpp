// Writes one PNG per page of the download dialog into the folder given as the
// first argument; given a translation file and a name suffix, they show that
// language and are named download-<page>.<suffix>.png. The copy reads a
// temporary folder as the card's content; the card operations go to the
// simulated card.
// clang-format off
// Before any Qt header: Qt's "forever" macro would rewrite a parameter name in it.
#include "simcard.h"
// clang-format on

#include "devicemodelimpl.h"
#include "downloaddriver.h"
#include "shottext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <cstdio>

using namespace downloaddriver;

namespace {

// Both are set in main before the first shot. The suffix carries its own leading dot and stays
// empty without a translation, so the same page becomes download-success.png or, with the suffix
// de, download-success.de.png.
QString outputFolder;
QString suffix;
// Counted instead of ending the run, so one page that cannot be written does not cost the pages
// after it; main turns any count above zero into exit code 1.
int failures = 0;

void shoot(Download& dialog, const char* name) {
    dialog.show();
    waitFor([&] { return dialog.isVisible(); });
    // Let the spinner, layouts and the last queued texts settle.
    waitFor([] { return false; }, 300);
    const QString path =
        QDir(outputFolder).filePath(QStringLiteral("download-%1%2.png").arg(QLatin1String(name), suffix));
    // When the picture cannot be saved, its texts are not written either, and the pair counts as
    // one failure.
    if (!dialog.grab().save(path) || !testsupport::writeShownTexts(path, &dialog)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++failures;
    }
}

void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++failures;
    }
}

// Takes a dialog from the folder page to the click that sends the PIN and does not wait for the
// login's outcome, so the caller must wait for the page it wants. False means the chosen folder
// never appeared in its field, and no PIN was sent.
bool reach(Download& dialog, const QString& folder, const QString& pin) {
    dialog.setFolderChooser([folder](QWidget*) { return folder; });
    child<QPushButton>(dialog, "btnFolderPicker")->click();
    auto* line = child<QLineEdit>(dialog, "lineEditDownloadFolder");
    if (!waitFor([&] { return line->text() == QDir::toNativeSeparators(folder); })) {
        return false;
    }
    button(dialog, "buttonBoxDownloadFolder", QDialogButtonBox::Ok)->click();
    child<QLineEdit>(dialog, "lineEditPin")->setText(pin);
    button(dialog, "loginButtonBox", QDialogButtonBox::Ok)->click();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The translation and its name suffix come together or not at all, so two arguments are
    // refused. Exit code 2 stands for a bad call or an unreadable translation, 1 for a card that
    // did not activate or a file that was not written.
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <output folder> [translation.qm name-suffix]\n", argv[0]);
        return 2;
    }
    QTemporaryDir settings, backupRoot, card, lockedCard;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // As the program runs.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    outputFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputFolder);
    // Lives in main's scope because installing a translator does not hand over ownership: it must
    // outlast every dialog shot below, and be installed before their texts are made.
    QTranslator translator;
    if (argc == 4) {
        if (!translator.load(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "cannot load %s\n", argv[2]);
            return 2;
        }
        app.installTranslator(&translator);
        suffix = QLatin1Char('.') + QString::fromLocal8Bit(argv[3]);
    }

    testsupport::SimCard sim(sim::CardConfig{}, "e:");
    if (sim.activate("1234") != 0) {
        std::fprintf(stderr, "the simulated card did not activate\n");
        return 1;
    }
    auto device = std::make_shared<DeviceModelImpl>("e:");
    const QString backup = backupRoot.filePath(QStringLiteral("Pictures"));
    QDir().mkpath(backup);
    write(card.filePath("DCIM/100CAM/clip0001.mp4"), pattern(6 * 1024 * 1024, 1));
    write(card.filePath("DCIM/100CAM/clip0002.mp4"), pattern(3 * 1024 * 1024, 2));
    write(lockedCard.filePath("DCIM/100CAM/clip0001.mp4"), QByteArray("*PROTECTED DATA*") + pattern(4096, 3));

    {
        // One dialog passes through four pages in the order a user meets them. The wrong PIN
        // leaves it on the login page, the right one starts the copy, and the model stops after
        // the first of the two clips, which gives a steady page to shoot and something left to
        // cancel.
        auto* model = new HoldingModel(HoldingModel::Hold::AfterFirstFile);
        Download dialog(card.path(), device, model);
        dialog.setFolderChooser([backup](QWidget*) { return backup; });
        child<QPushButton>(dialog, "btnFolderPicker")->click();
        waitFor([&] { return !child<QLineEdit>(dialog, "lineEditDownloadFolder")->text().isEmpty(); });
        shoot(dialog, "pick-folder");
        reach(dialog, backup, QStringLiteral("9999"));
        waitFor([&] { return !child<QLabel>(dialog, "lblLoginError")->text().isEmpty(); });
        shoot(dialog, "login-error");
        child<QLineEdit>(dialog, "lineEditPin")->setText(QStringLiteral("1234"));
        button(dialog, "loginButtonBox", QDialogButtonBox::Ok)->click();
        waitFor([&] { return model->holding.load(); });
        shoot(dialog, "in-progress");
        button(dialog, "btnBoxCancelDownload", QDialogButtonBox::Cancel)->click();
        waitFor([&] { return page(dialog) == QLatin1String("canceled"); });
        shoot(dialog, "canceled");
    }
    {
        // Without a model of its own the dialog makes a real copy. The marker at the start of this
        // folder's clip ends that copy on the error page.
        Download dialog(lockedCard.path(), device);
        reach(dialog, backup, QStringLiteral("1234"));
        waitFor([&] { return page(dialog) == QLatin1String("finishedWithErrors"); });
        shoot(dialog, "errors");
    }
    {
        Download dialog(card.path(), device);
        reach(dialog, backup, QStringLiteral("1234"));
        waitFor([&] { return page(dialog) == QLatin1String("finishedSuccessfully"); });
        shoot(dialog, "success");
    }
    return failures == 0 ? 0 : 1;
}
