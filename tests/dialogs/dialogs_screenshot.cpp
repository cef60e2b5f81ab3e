// Not a test: draws every page of every card dialog over the simulated card
// for the documentation (scripts/screenshots.sh dialogs).
// Usage: dialogs_screenshot <output folder> [translation.qm name-suffix]
#include "activatememory.h"
#include "deactivatememory.h"
#include "deviceinfodialog.h"
#include "devicemodelimpl.h"
#include "dialogdriver.h"
#include "factoryresetdialog.h"
#include "login.h"
#include "shottext.h"
#include "simcard.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTranslator>
#include <cstdio>

using namespace testsupport;

// The scenes share one card and one model and run in a fixed order: the first sets PIN 1234, which
// the login and deactivation scenes then use, and the factory reset scene has to activate the card
// again. A failed step is noted and the run goes on, so one fault does not cost the later
// pictures. The exit code is 2 for bad arguments or a translation that does not load, 1 after a
// failed step, 0 otherwise.
int main(int argc, char** argv) {
    // As the program runs.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Built after the two attributes, because Qt wants high-DPI scaling chosen before the
    // application object exists.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "Usage: dialogs_screenshot <output folder> [translation.qm name-suffix]\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTranslator translator;
    QString suffix;
    // A translation takes both extra arguments; with the .qm file alone the run stays
    // untranslated. A suffix of de turns login.png into login.de.png.
    if (argc >= 4) {
        if (!translator.load(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "Cannot load %s\n", argv[2]);
            return 2;
        }
        // Installed before the first dialog is built, so texts set in a constructor are translated
        // too.
        app.installTranslator(&translator);
        suffix = QLatin1Char('.') + QString::fromLocal8Bit(argv[3]);
    }

    SimCard sim;
    auto model = std::make_shared<DeviceModelImpl>(QByteArray("E:"));
    sim.platform.attach("E:", &sim.card);

    bool ok = true;
    // The shown texts are written after the picture and skipped if it could not be saved; either
    // failure turns ok false and thereby the exit code to 1.
    auto save = [&](QWidget* widget, const char* name) {
        // Let the layout settle and the spinner stop before the picture.
        QTest::qWait(200);
        const QString file = out.filePath(QString::fromLatin1(name) + suffix + QStringLiteral(".png"));
        const bool saved = widget->grab().save(file) && testsupport::writeShownTexts(file, widget);
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
        ok = ok && saved;
    };
    auto expect = [&](bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ok = false;
        }
    };
    // Compares object names rather than visible text, so the checks hold under a translation as
    // well.
    auto pageOf = [](QDialog& dialog) {
        return child<QStackedWidget>(&dialog, "stackedWidget")->currentWidget()->objectName();
    };
    auto typeInto = [](QDialog& dialog, const char* edit, const QString& text) {
        auto* line = child<QLineEdit>(&dialog, edit);
        line->clear();
        QTest::keyClicks(line, text);
    };
    // Waits for a text to appear, not to change: a message left from an earlier attempt would
    // satisfy it at once. Each scene therefore calls it once, after its first failing step.
    auto errorShown = [](QDialog& dialog) {
        auto* error = child<QLabel>(&dialog, "lblError");
        return waitFor([&] { return !error->text().isEmpty() && !spinnerSpinning(&dialog); });
    };

    {
        ActivateMemory dialog(model);
        dialog.show();
        save(&dialog, "activate-confirm");
        clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
        save(&dialog, "activate-pin");
        typeInto(dialog, "lineEditPin", "1234");
        // Two digits are swapped against the first field, which brings up the mismatch message.
        typeInto(dialog, "lineEditReEnterPin", "1243");
        clickButton(&dialog, "buttonBoxActivate", QDialogButtonBox::Ok);
        expect(errorShown(dialog), "activation mismatch message");
        save(&dialog, "activate-pin-error");
        // Both fields are cleared once a PIN has been sent.
        typeInto(dialog, "lineEditPin", "1234");
        typeInto(dialog, "lineEditReEnterPin", "1234");
        clickButton(&dialog, "buttonBoxActivate", QDialogButtonBox::Ok);
        expect(waitFor([&] { return pageOf(dialog) == "activateSuccess"; }), "activation success page");
        save(&dialog, "activate-success");
        // Pulling the card is what closes the dialog here; it is plugged in again for the next
        // scene.
        sim.card.pull();
        expect(waitFor([&] { return !dialog.isVisible(); }), "activation ends on unplug");
        sim.card.plug();
    }
    {
        Login dialog(model);
        dialog.show();
        save(&dialog, "login");
        // A wrong PIN first, for the error picture, then the one set during activation.
        typeInto(dialog, "lineEditPin", "0000");
        clickButton(&dialog, "loginButtonBox", QDialogButtonBox::Ok);
        expect(errorShown(dialog), "login error");
        save(&dialog, "login-error");
        typeInto(dialog, "lineEditPin", "1234");
        clickButton(&dialog, "loginButtonBox", QDialogButtonBox::Ok);
        expect(waitFor([&] { return pageOf(dialog) == "LoginSuccess"; }), "login success page");
        save(&dialog, "login-success");
    }
    {
        DeviceInfoDialog dialog(model);
        dialog.show();
        // The table is filled after the window is up, so the picture waits for its text.
        expect(waitFor([&] { return !child<QTextEdit>(&dialog, "lblDeviceInfo")->toPlainText().isEmpty(); }),
               "device information table");
        save(&dialog, "deviceinfo");
    }
    {
        // Pulled before the dialog is built, so that its read fails and the error is drawn.
        sim.card.pull();
        DeviceInfoDialog dialog(model);
        dialog.show();
        expect(errorShown(dialog), "device information error");
        save(&dialog, "deviceinfo-error");
        sim.card.plug();
    }
    {
        DeactivateMemory dialog(model);
        dialog.show();
        save(&dialog, "deactivate");
        typeInto(dialog, "lineEditPin", "4321");
        clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
        expect(errorShown(dialog), "deactivation error");
        save(&dialog, "deactivate-error");
        // The handler is in place before the right PIN is sent, as the success box comes up in
        // answer to it.
        MessageBoxes boxes;
        boxes.onShown([&](QMessageBox& shown) {
            shown.show();
            save(&shown, "deactivate-success");
        });
        typeInto(dialog, "lineEditPin", "1234");
        clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
        expect(waitFor([&] { return !dialog.isVisible(); }), "deactivation success box");
    }
    {
        // The previous scene switched security off, so the card is activated anew, directly and
        // without a dialog.
        expect(sim.activate("1234") == 0, "activation for the factory reset");
        FactoryResetDialog dialog(model);
        dialog.show();
        save(&dialog, "factoryreset");
        MessageBoxes boxes;
        boxes.onShown([&](QMessageBox& shown) {
            shown.show();
            save(&shown, "factoryreset-success");
        });
        clickButton(&dialog, "buttonBox", QDialogButtonBox::Ok);
        expect(waitFor([&] { return !dialog.isVisible(); }), "factory reset success box");
    }
    return ok ? 0 : 1;
}
