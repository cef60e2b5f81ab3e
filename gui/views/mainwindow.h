// The program's one permanent window: four pages driven by MainViewModel,
// which runs on a thread the window owns.
#pragma once

#include "device.h"
#include "mainviewmodel.h"

#include <QLocale>
#include <QMainWindow>
#include <QThread>
#include <functional>
#include <memory>

class DeviceModelFactory;
class WaitingSpinnerWidget;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Scans through scanFactory every scanInterval ms and creates the selected
    // card's model through modelFactory; takes ownership of both.
    MainWindow(DeviceModelFactory* scanFactory, DeviceModelFactory* modelFactory, int scanInterval,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Raises, restores and activates the window, also out of the tray.
    void bringToFront();

    // The manual in folder: Oxiv_manual.<language>.pdf for the locale's language
    // where that exists, else the English Oxiv_manual.pdf.
    static QString manualFile(const QString& folder, const QLocale& locale);

signals:
    // A download started from this window has ended (see Download::ended).
    void downloadEnded(bool succeeded);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Brings every part of the window that differs from state up to it.
    void showState(const MainViewSnapshot& state);
    void showActiveView(MainView view);
    void showAvailableDevices(const DeviceList& devices);
    void showUnsupportedDevices(const DeviceList& devices);
    void growToContent();
    void showSelectedDevice(const Device& device);
    void updateActions();
    void onSelectedDeviceRemoved();

    // The selected card as the view model last published it; false when none
    // or when its model could not be made.
    bool currentSelection(Device* device, DeviceModelPtr* model) const;
    // What an accepted dialog does to the main view model: nothing, or a
    // reinitialisation on the selected card or back at the list.
    enum class Refresh { None, InPlace, BackToList };
    // Opens a Dialog for the selected card, runs it, and refreshes as asked.
    template <typename Dialog> void launch(Refresh refresh);
    template <typename Dialog> std::unique_ptr<Dialog> makeDialog(const Device& device, const DeviceModelPtr& model);
    void launchAbout();
    bool loginAccepted(const DeviceModelPtr& model);
    void viewFiles();
    void openDocumentation();
    void showOpenFailure(const QString& title, const QString& text);

    Ui::MainWindow* ui_;
    QThread thread_;
    WaitingSpinnerWidget* spinner_;
    QString unsupportedTemplate_;
    // The view model's state as the window shows it; the selected record and
    // its model always come from one snapshot.
    MainViewSnapshot state_;
    bool stateShown_ = false;
    // Queued calls into the view model, bound once in the constructor.
    std::function<void(const Device&)> selectDevice_;
    std::function<void(bool)> reinitialize_;
};
