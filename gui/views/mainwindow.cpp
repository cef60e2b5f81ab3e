#include "mainwindow.h"

#include "about.h"
#include "activatememory.h"
#include "deactivatememory.h"
#include "deviceinfodialog.h"
#include "devicemodelfactory.h"
#include "devicewatcher.h"
#include "download.h"
#include "factoryresetdialog.h"
#include "login.h"
#include "messagebox.h"
#include "raisewindow.h"
#include "ui_mainwindow.h"
#include "verifybackup.h"
#include "waitingspinnerwidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <utility>

namespace {
constexpr int SCAN_INTERVAL_MS = 2000;

// The picture and its double-size version for high-density screens.
QIcon pngIcon(const QString& path) {
    QString large = path;
    const int suffix = large.endsWith(QLatin1String(".png")) ? large.size() - 4 : large.size();
    large.insert(suffix, QLatin1String("@2x"));
    QIcon icon;
    icon.addPixmap(QPixmap(path, "PNG"));
    icon.addPixmap(QPixmap(large, "PNG"));
    return icon;
}

QString pictureFor(const Device& device) {
    return device.formFactor == 1 ? QStringLiteral(":/sd_card") : QStringLiteral(":/micro_sd_card");
}
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : MainWindow(new DeviceModelFactory, new DeviceModelFactory, SCAN_INTERVAL_MS, parent) {}

MainWindow::MainWindow(DeviceModelFactory* scanFactory, DeviceModelFactory* modelFactory, int scanInterval,
                       QWidget* parent)
    : QMainWindow(parent), ui_(new Ui::MainWindow) {
    // The first scan runs on the view model's thread while the form is built
    // here; what it finds arrives queued, once this constructor has returned.
    auto* watcher = new DeviceWatcher(scanInterval, scanFactory, nullptr);
    auto* viewModel = new MainViewModel(modelFactory, watcher);
    viewModel->startOn(thread_);

    // The page, the lists and the selected card come together in one snapshot
    // rather than through their own change signals, whose queued copies can
    // arrive out of order.
    connect(viewModel, &MainViewModel::stateChanged, this, &MainWindow::showState);
    connect(viewModel, &MainViewModel::selectedDeviceRemoved, this, &MainWindow::onSelectedDeviceRemoved);

    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });

    ui_->setupUi(this);

    setWindowTitle(tr("Quorvane Lumidra Camera Card Tool"));
    ui_->labelSearching->setText(ui_->labelSearching->text().arg(QLatin1String(OXIV_MAKER_NAME " " OXIV_CARD_NAME)));
    ui_->lblNoDevicesFound->setText(
        ui_->lblNoDevicesFound->text().arg(QLatin1String(OXIV_MAKER_NAME " " OXIV_CARD_NAME)));
    ui_->lblReadOnlyNotice->setText(ui_->lblReadOnlyNotice->text().arg(QLatin1String(OXIV_CARD_NAME)));
    ui_->labelSecureMemoryState->setText(ui_->labelSecureMemoryState->text().arg(QLatin1String(OXIV_CARD_NAME)));
    ui_->actionReset_secure_memory->setText(ui_->actionReset_secure_memory->text().arg(QLatin1String(OXIV_CARD_NAME)));
    ui_->actionInitialize_secure_memory->setText(
        ui_->actionInitialize_secure_memory->text().arg(QLatin1String(OXIV_CARD_NAME)));

    // Volume labels and mount paths are outside text: never markup.
    ui_->labelSelectedDevPath->setTextFormat(Qt::PlainText);
    ui_->lblUnsupportedDevices->setTextFormat(Qt::PlainText);
    ui_->lblUnsupportedDevices_2->setTextFormat(Qt::PlainText);

    ui_->actionChangePin->setVisible(false);
    ui_->btnWipeDevice->setVisible(false);
    ui_->actionUnblockPin->setVisible(false);
    ui_->actionChangeAdminPin->setVisible(false);
    // Icons from pixmaps read as the PNGs they are: a file name would make Qt
    // look through its icon-engine and image plugins first, on the way to the first page.
    setWindowIcon(pngIcon(QStringLiteral(":/app_icon")));
    ui_->btnBack->setIcon(pngIcon(QStringLiteral(":/icons/arrow_left_black_64x96.png")));
    // The form's fixed button widths fit the English texts: a longer translation widens its button.
    for (QPushButton* button : ui_->centralWidget->findChildren<QPushButton*>()) {
        const int needed = button->sizeHint().width();
        if (button->maximumWidth() < needed) {
            button->setMaximumWidth(needed);
            button->setMinimumWidth(std::max(button->minimumWidth(), needed));
        }
    }

    // Spins for ever; it is only seen while the searching page is shown.
    spinner_ = new WaitingSpinnerWidget(nullptr, false, false);
    ui_->loadingIndicator->addWidget(spinner_);
    spinner_->start();

    unsupportedTemplate_ = tr("The following devices were detected but are not supported by this "
                              "application.\nPlease use the %1 for your %2.");
    selectDevice_ = [viewModel](const Device& device) {
        QMetaObject::invokeMethod(viewModel, [viewModel, device] { viewModel->setSelectedDevice(device); });
    };
    reinitialize_ = [viewModel](bool goBackToMainView) {
        QMetaObject::invokeMethod(viewModel,
                                  [viewModel, goBackToMainView] { viewModel->reinitialize(goBackToMainView); });
    };

    connect(ui_->btnBack, &QPushButton::clicked, this, [this] { selectDevice_(Device()); });
    connect(ui_->btnActivate, &QPushButton::clicked, this, [this] { launch<ActivateMemory>(Refresh::BackToList); });
    connect(ui_->btnViewFiles, &QPushButton::clicked, this, &MainWindow::viewFiles);
    connect(ui_->btnDownloadFiles, &QPushButton::clicked, this, [this] { launch<Download>(Refresh::None); });
    connect(ui_->actionDeactivateSecureMemory, &QAction::triggered, this,
            [this] { launch<DeactivateMemory>(Refresh::InPlace); });
    connect(ui_->actionFactoryReset, &QAction::triggered, this,
            [this] { launch<FactoryResetDialog>(Refresh::InPlace); });
    connect(ui_->actionDevice_Information, &QAction::triggered, this,
            [this] { launch<DeviceInfoDialog>(Refresh::None); });
    // Needs no card: a backup folder on this computer.
    connect(ui_->actionVerifyBackup, &QAction::triggered, this, [this] {
        VerifyBackup verify(Download::storedBackupFolder(), this);
        verify.exec();
    });
    connect(ui_->actionAbout, &QAction::triggered, this, &MainWindow::launchAbout);
    connect(ui_->actionDocumentation, &QAction::triggered, this, &MainWindow::openDocumentation);
}

MainWindow::~MainWindow() {
    thread_.quit();
    thread_.wait();
    delete ui_;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The program lives on in the tray; only its menu ends it.
    hide();
    event->ignore();
}

void MainWindow::bringToFront() {
    raiseWindow(*this);
}

void MainWindow::showState(const MainViewSnapshot& state) {
    const MainViewSnapshot shown = std::exchange(state_, state);
    const bool all = !std::exchange(stateShown_, true);
    // The page first: the window grows to the content of the page it shows.
    if (all || state.activeView != shown.activeView) {
        showActiveView(state.activeView);
    }
    if (all || state.availableDevices != shown.availableDevices) {
        showAvailableDevices(state.availableDevices);
    }
    if (all || state.unsupportedDevices != shown.unsupportedDevices) {
        showUnsupportedDevices(state.unsupportedDevices);
    }
    if (all || state.selectedDevice != shown.selectedDevice) {
        showSelectedDevice(state.selectedDevice);
    } else if (state.selectedDeviceModel != shown.selectedDeviceModel) {
        updateActions();
    }
}

void MainWindow::showActiveView(MainView view) {
    static constexpr const char* PAGES[] = {"searching", "noDevices", "devicesList", "SelectedDevice"};
    const int index = static_cast<int>(view);
    if (index < 0 || index > 3) {
        return;
    }
    if (QWidget* page = ui_->stackedWidget->findChild<QWidget*>(QLatin1String(PAGES[index]))) {
        ui_->stackedWidget->setCurrentWidget(page);
        growToContent();
    }
}

void MainWindow::showAvailableDevices(const DeviceList& devices) {
    const int before = ui_->devicesListLayout->count();
    while (QLayoutItem* item = ui_->devicesListLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Device& device : devices) {
        auto* button = new QToolButton;
        button->setIcon(QIcon(QPixmap(pictureFor(device), "PNG")));
        button->setIconSize(QSize(100, 100));
        // Doubled, an ampersand in a label is shown instead of making a shortcut.
        button->setText(device.displayName().replace(QLatin1Char('&'), QLatin1String("&&")));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAccessibleDescription(tr("Shows the state of this card and what can be done with it"));
        button->setAutoRaise(true);
        // Never squeezed below its picture and name: the window grows instead.
        button->setMinimumSize(button->sizeHint());
        connect(button, &QToolButton::clicked, this, [this, device] { selectDevice_(device); });
        ui_->devicesListLayout->addWidget(button);
        // At once rather than a turn of the event loop later, as a layout shows
        // what it is given: the window grows to the size with the buttons.
        button->show();
    }
    growToContent();
    // A newly plugged card pops the window up, also out of the tray.
    if (devices.size() > before) {
        bringToFront();
    }
}

void MainWindow::showUnsupportedDevices(const DeviceList& devices) {
    if (!devices.isEmpty()) {
        QStringList paths;
        for (const Device& device : devices) {
            paths << device.path;
        }
        const int variant = devices.last().variant;
        const QString text = unsupportedTemplate_.arg(toolNames.value(variant),
                                                      productNames.value(variant) + QStringLiteral(" [") +
                                                          paths.join(QStringLiteral(", ")) + QStringLiteral("]"));
        ui_->lblUnsupportedDevices->setText(text);
        ui_->lblUnsupportedDevices_2->setText(text);
    }
    ui_->lblUnsupportedDevices->setVisible(!devices.isEmpty());
    ui_->lblUnsupportedDevices_2->setVisible(!devices.isEmpty());
    growToContent();
}

// Card names and notices stay readable: the window is never left smaller than its content.
void MainWindow::growToContent() {
    // Both layouts now, not at their next turn of the event loop: a label just
    // shown in the same turn would otherwise be left out of the window's hint.
    centralWidget()->layout()->activate();
    layout()->activate();
    resize(size().expandedTo(sizeHint()));
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    // The content may grow after it was shown (a button's size once it has its
    // style): whenever the layout is redone, the window follows.
    if (event->type() == QEvent::LayoutRequest && stateShown_) {
        const QSize hint = sizeHint();
        if (height() < hint.height() || width() < hint.width()) {
            growToContent();
        }
    }
    return handled;
}

void MainWindow::showSelectedDevice(const Device& device) {
    // Without a card the page is not shown, and the large picture is not
    // decoded (the first page waits for this): its size alone keeps the
    // window's size.
    // An unreadable picture counts as empty, as its null pixmap would.
    const QString picture = pictureFor(device);
    const bool none = device.path.isEmpty();
    const QPixmap pixmap = none ? QPixmap() : QPixmap(picture, "PNG");
    const QSize size = none ? QImageReader(picture, "PNG").size().expandedTo(QSize(0, 0)) : pixmap.size();
    ui_->labelSelectedDevImg->setFixedSize(size.scaled(100, 100, Qt::KeepAspectRatio));
    ui_->labelSelectedDevImg->setPixmap(pixmap);
    ui_->labelSelectedDevPath->setText(device.displayName());

    if (device.securityActive) {
        ui_->actionButtonRow->setCurrentWidget(ui_->activeSecurity);
        ui_->menuConfigure->menuAction()->setVisible(true);
        ui_->actionUnblockPin->setVisible(false);
        ui_->actionChangeAdminPin->setVisible(false);
        ui_->labelSecureMemoryState->setText(tr("Security active"));
    } else {
        ui_->actionButtonRow->setCurrentWidget(ui_->inactiveSecurity);
        ui_->menuConfigure->menuAction()->setVisible(false);
        ui_->labelSecureMemoryState->setText(tr("Security inactive"));
    }

    ui_->labelAttackDetected->setText(
        tr("Warning: an incompatibility (0x%1) with your recording system has been detected. In order to prevent "
           "accidental loss of data, downloading of files has been disabled.\n\nPlease deactivate the security on "
           "your %2 and use a file recovery tool (e.g. PhotoRec) to ensure that you recover all remaining data from "
           "the device. Then, activate the security again to resume secure operation.")
            .arg(QString::number(device.incompatibilityFlag, 16), QLatin1String(OXIV_CARD_NAME)));
    ui_->labelAttackDetected->setVisible(device.incompatibilityFlag != 0);

    updateActions();
    growToContent();
}

void MainWindow::updateActions() {
    const Device& device = state_.selectedDevice;
    // A card whose model could not be created offers nothing to do.
    const bool usable = !device.path.isEmpty() && state_.selectedDeviceModel;
    ui_->btnActivate->setEnabled(usable);
    ui_->btnViewFiles->setEnabled(usable);
    ui_->btnDownloadFiles->setEnabled(usable && device.incompatibilityFlag == 0);
    ui_->actionDeactivateSecureMemory->setEnabled(usable);
    ui_->actionDevice_Information->setEnabled(usable);
    ui_->actionFactoryReset->setEnabled(usable && device.securityActive);
}

void MainWindow::onSelectedDeviceRemoved() {
    // No dialog may go on working on a card that is gone.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window != this && window->isVisible()) {
            window->close();
        }
    }
    messagebox::information(this, tr("Selected device status"), tr("The currently selected device has been removed!"));
}

bool MainWindow::currentSelection(Device* device, DeviceModelPtr* model) const {
    if (state_.selectedDevice.path.isEmpty() || !state_.selectedDeviceModel) {
        return false;
    }
    *device = state_.selectedDevice;
    *model = state_.selectedDeviceModel;
    return true;
}

template <typename Dialog> std::unique_ptr<Dialog> MainWindow::makeDialog(const Device&, const DeviceModelPtr& model) {
    return std::make_unique<Dialog>(model);
}

template <>
std::unique_ptr<Download> MainWindow::makeDialog<Download>(const Device& device, const DeviceModelPtr& model) {
    auto download = std::make_unique<Download>(device.path, model);
    connect(download.get(), &Download::ended, this, &MainWindow::downloadEnded);
    return download;
}

// Each dialog works on the copy of the selection held when the user acts.
template <typename Dialog> void MainWindow::launch(Refresh refresh) {
    Device device;
    DeviceModelPtr model;
    if (!currentSelection(&device, &model)) {
        return;
    }
    const std::unique_ptr<Dialog> dialog = makeDialog<Dialog>(device, model);
    if (dialog->exec() == QDialog::Accepted && refresh != Refresh::None) {
        reinitialize_(refresh == Refresh::BackToList);
    }
}

void MainWindow::launchAbout() {
    About about(this);
    about.exec();
}

bool MainWindow::loginAccepted(const DeviceModelPtr& model) {
    Login dialog(model);
    return dialog.exec() == QDialog::Accepted;
}

void MainWindow::viewFiles() {
    Device device;
    DeviceModelPtr model;
    if (!currentSelection(&device, &model)) {
        return;
    }
    // The login dialog accepts at once when the card is already unlocked.
    if (!loginAccepted(model)) {
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(device.path))) {
        showOpenFailure(tr("Error Opening the Device"), tr("Failed to open %1").arg(device.path));
    }
}

void MainWindow::showOpenFailure(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
    // The text carries a path.
    box.setTextFormat(Qt::PlainText);
    messagebox::exec(box);
}

QString MainWindow::manualFile(const QString& folder, const QLocale& locale) {
    const QDir dir(folder);
    const QString translated =
        dir.filePath(QStringLiteral("Oxiv_manual.%1.pdf").arg(locale.name().section(QLatin1Char('_'), 0, 0)));
    return QFileInfo::exists(translated) ? translated : dir.filePath(QStringLiteral("Oxiv_manual.pdf"));
}

void MainWindow::openDocumentation() {
    const QString path = manualFile(QCoreApplication::applicationDirPath(), QLocale());
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        showOpenFailure(tr("Error Opening the Documentation"), tr("Failed to open %1").arg(path));
    }
}
