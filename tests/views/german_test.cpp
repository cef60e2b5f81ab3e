// The card dialogs in German with the translations loaded as the program
// loads them from its folder: Qt's own texts on their button boxes are German
// as well, which takes Qt's catalogue next to the program's. Also built for
// Windows, where it runs under wine in the program's folder, the bundle's
// qt.conf naming Qt's translations there.
#include "activatememory.h"
#include "deactivatememory.h"
#include "devicemodelimpl.h"
#include "download.h"
#include "factoryresetdialog.h"
#include "login.h"
#include "qttest.h"
#include "shell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <functional>
#include <memory>

namespace {

TEST(German, ButtonBoxesCancelInGerman) {
    QTemporaryDir settings;
    QTemporaryDir card;
    ASSERT_TRUE(settings.isValid() && card.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    const QString previous = QDir::currentPath();
    // The program's folder: the build's, else this program's own.
    const QString folder = qEnvironmentVariable("OXIV_BIN_DIR", QCoreApplication::applicationDirPath());
    ASSERT_TRUE(QDir::setCurrent(folder)) << folder;
    QTranslator qtTranslator;
    QTranslator appTranslator;
    loadTranslations(QLocale(QStringLiteral("de_DE")), qtTranslator, appTranslator);
    QDir::setCurrent(previous);
    ASSERT_FALSE(appTranslator.isEmpty()) << "no lang.de.qm in " << folder;

    const auto model = std::make_shared<DeviceModelImpl>(card.path().toUtf8());
    const std::pair<const char*, std::function<std::unique_ptr<QDialog>()>> dialogs[] = {
        {"ActivateMemory", [&] { return std::make_unique<ActivateMemory>(model); }},
        {"DeactivateMemory", [&] { return std::make_unique<DeactivateMemory>(model); }},
        {"FactoryResetDialog", [&] { return std::make_unique<FactoryResetDialog>(model); }},
        {"Login", [&] { return std::make_unique<Login>(model); }},
        {"Download", [&] { return std::make_unique<Download>(card.path(), model); }},
    };
    for (const auto& [name, make] : dialogs) {
        SCOPED_TRACE(name);
        const std::unique_ptr<QDialog> dialog = make();
        int cancels = 0;
        for (const QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
            if (const QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) {
                EXPECT_EQ(cancel->text(), QString("Abbrechen")) << box->objectName();
                ++cancels;
            }
        }
        EXPECT_GT(cancels, 0);
    }
    QCoreApplication::removeTranslator(&appTranslator);
    QCoreApplication::removeTranslator(&qtTranslator);
}

} // namespace

#ifdef Q_OS_WIN
// Without the test support library of the native build: the platform's own windows.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
#else
OXIV_QT_TEST_MAIN
#endif
