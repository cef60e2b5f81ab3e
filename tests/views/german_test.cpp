// The card dialogs in German with the translations loaded as the program
// loads them from its folder: Qt's own texts on their button boxes are German
// as well, which takes Qt's catalogue next to the program's.
#include "activatememory.h"
#include "deactivatememory.h"
#include "devicemodelimpl.h"
#include "download.h"
#include "factoryresetdialog.h"
#include "login.h"
#include "qttest.h"
#include "shell.h"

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
    ASSERT_TRUE(QDir::setCurrent(qEnvironmentVariable("OXIV_BIN_DIR")));
    QTranslator qtTranslator;
    QTranslator appTranslator;
    loadTranslations(QLocale(QStringLiteral("de_DE")), qtTranslator, appTranslator);
    QDir::setCurrent(previous);
    ASSERT_FALSE(appTranslator.isEmpty()) << "no lang.de.qm";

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
                EXPECT_EQ(cancel->text(), "Abbrechen") << box->objectName();
                ++cancels;
            }
        }
        EXPECT_GT(cancels, 0);
    }
    QCoreApplication::removeTranslator(&appTranslator);
    QCoreApplication::removeTranslator(&qtTranslator);
}

} // namespace

OXIV_QT_TEST_MAIN
