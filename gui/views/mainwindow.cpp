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
#include "ui_mainwindow.h"
#include "waitingspinnerwidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
constexpr int kScanIntervalMs = 2000;

QString pictureFor(const Device& device) {
    return device.formFactor == 1 ? QStringLiteral(":/sd_card") : QStringLiteral(":/micro_sd_card");
}
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : MainWindow(new DeviceModelFactory, new DeviceModelFactory, kScanIntervalMs, parent) {}

MainWindow::MainWindow(DeviceModelFactory* scanFactory, DeviceModelFactory* modelFactory, int scanInterval,
                       QWidget* parent)
    : QMainWindow(parent), m_ui(new Ui::MainWindow) {
    m_ui->setupUi(this);

    setWindowTitle(tr("Quorvane Lumidra Camera Card Tool"));
    m_ui->labelSearching->setText(m_ui->labelSearching->text().arg(QLatin1String(OXIV_MAKER_NAME " " OXIV_CARD_NAME)));
    m_ui->lblNoDevicesFound->setText(
        m_ui->lblNoDevicesFound->text().arg(QLatin1String(OXIV_MAKER_NAME " " OXIV_CARD_NAME)));
    m_ui->lblReadOnlyNotice->setText(m_ui->lblReadOnlyNotice->text().arg(QLatin1String(OXIV_CARD_NAME)));
    m_ui->labelSecureMemoryState->setText(m_ui->labelSecureMemoryState->text().arg(QLatin1String(OXIV_CARD_NAME)));
    m_ui->actionReset_secure_memory->setText(
        m_ui->actionReset_secure_memory->text().arg(QLatin1String(OXIV_CARD_NAME)));
    m_ui->actionInitialize_secure_memory->setText(
        m_ui->actionInitialize_secure_memory->text().arg(QLatin1String(OXIV_CARD_NAME)));

    // Volume labels and mount paths are outside text: never markup.
    m_ui->labelSelectedDevPath->setTextFormat(Qt::PlainText);
    m_ui->lblUnsupportedDevices->setTextFormat(Qt::PlainText);
    m_ui->lblUnsupportedDevices_2->setTextFormat(Qt::PlainText);

    m_ui->actionChangePin->setVisible(false);
    m_ui->btnWipeDevice->setVisible(false);
    m_ui->actionUnblockPin->setVisible(false);
    m_ui->actionChangeAdminPin->setVisible(false);
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    // The form's fixed button widths fit the English texts: a longer translation widens its button.
    for (QPushButton* button : m_ui->centralWidget->findChildren<QPushButton*>()) {
        const int needed = button->sizeHint().width();
        if (button->maximumWidth() < needed) {
            button->setMaximumWidth(needed);
            button->setMinimumWidth(std::max(button->minimumWidth(), needed));
        }
    }

    // Spins for ever; it is only seen while the searching page is shown.
    m_spinner = new WaitingSpinnerWidget(nullptr, false, false);
    m_ui->loadingIndicator->addWidget(m_spinner);
    m_spinner->start();

    auto* watcher = new DeviceWatcher(scanInterval, scanFactory, nullptr);
    auto* viewModel = new MainViewModel(modelFactory, watcher);
    viewModel->startOn(m_thread);

    m_unsupportedTemplate = tr("The following devices were detected but are not supported by this "
                               "application.\nPlease use the %1 for your %2.");
    connect(viewModel, &MainViewModel::activeViewChanged, this, &MainWindow::showActiveView);
    connect(viewModel, &MainViewModel::availableDevicesChanged, this, &MainWindow::showAvailableDevices);
    connect(viewModel, &MainViewModel::selectedDeviceChanged, this, &MainWindow::showSelectedDevice);
    connect(viewModel, &MainViewModel::unsupportedDevicesChanged, this, &MainWindow::showUnsupportedDevices);
    connect(viewModel, &MainViewModel::selectedDeviceRemoved, this, &MainWindow::onSelectedDeviceRemoved);
    connect(viewModel, &MainViewModel::selectionChanged, this, [this](const Device& device, DeviceModelPtr model) {
        m_selectedDevice = device;
        m_selectedDeviceModel = std::move(model);
        updateActions();
    });

    m_selectDevice = [viewModel](const Device& device) {
        QMetaObject::invokeMethod(viewModel, [viewModel, device] { viewModel->setSelectedDevice(device); });
    };
    m_reinitialize = [viewModel](bool goBackToMainView) {
        QMetaObject::invokeMethod(viewModel,
                                  [viewModel, goBackToMainView] { viewModel->reinitialize(goBackToMainView); });
    };

    connect(m_ui->btnBack, &QPushButton::clicked, this, [this] { m_selectDevice(Device()); });
    connect(m_ui->btnActivate, &QPushButton::clicked, this, [this] { launch<ActivateMemory>(Refresh::BackToList); });
    connect(m_ui->btnViewFiles, &QPushButton::clicked, this, &MainWindow::viewFiles);
    connect(m_ui->btnDownloadFiles, &QPushButton::clicked, this, [this] { launch<Download>(Refresh::None); });
    connect(m_ui->actionDeactivateSecureMemory, &QAction::triggered, this,
            [this] { launch<DeactivateMemory>(Refresh::InPlace); });
    connect(m_ui->actionFactoryReset, &QAction::triggered, this,
            [this] { launch<FactoryResetDialog>(Refresh::InPlace); });
    connect(m_ui->actionDevice_Information, &QAction::triggered, this,
            [this] { launch<DeviceInfoDialog>(Refresh::None); });
    connect(m_ui->actionAbout, &QAction::triggered, this, &MainWindow::launchAbout);
    connect(m_ui->actionDocumentation, &QAction::triggered, this, &MainWindow::openDocumentation);

    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });
}

MainWindow::~MainWindow() {
    m_thread.quit();
    m_thread.wait();
    delete m_ui;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The program lives on in the tray; only its menu ends it.
    hide();
    event->ignore();
}

void MainWindow::bringToFront() {
#ifdef Q_OS_WIN
    const HWND handle = reinterpret_cast<HWND>(winId());
    // Topmost and back lifts the window to the top without leaving it pinned.
    SetWindowPos(handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(handle, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(handle);
#endif
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
#ifndef Q_OS_WIN
    raise();
#endif
    activateWindow();
}

void MainWindow::showActiveView(MainView view) {
    static constexpr const char* kPages[] = {"searching", "noDevices", "devicesList", "SelectedDevice"};
    const int index = static_cast<int>(view);
    if (index < 0 || index > 3) {
        return;
    }
    if (QWidget* page = m_ui->stackedWidget->findChild<QWidget*>(QLatin1String(kPages[index]))) {
        m_ui->stackedWidget->setCurrentWidget(page);
    }
}

void MainWindow::showAvailableDevices(const DeviceList& devices) {
    const int before = m_ui->devicesListLayout->count();
    while (QLayoutItem* item = m_ui->devicesListLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Device& device : devices) {
        auto* button = new QToolButton;
        button->setIcon(QIcon(QPixmap(pictureFor(device))));
        button->setIconSize(QSize(100, 100));
        // Doubled, an ampersand in a label is shown instead of making a shortcut.
        button->setText(device.displayName().replace(QLatin1Char('&'), QLatin1String("&&")));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAccessibleDescription(tr("Shows the state of this card and what can be done with it"));
        button->setAutoRaise(true);
        // Never squeezed below its picture and name: the window grows instead.
        button->setMinimumSize(button->sizeHint());
        connect(button, &QToolButton::clicked, this, [this, device] { m_selectDevice(device); });
        m_ui->devicesListLayout->addWidget(button);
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
        const QString text = m_unsupportedTemplate.arg(toolNames.value(variant),
                                                       productNames.value(variant) + QStringLiteral(" [") +
                                                           paths.join(QStringLiteral(", ")) + QStringLiteral("]"));
        m_ui->lblUnsupportedDevices->setText(text);
        m_ui->lblUnsupportedDevices_2->setText(text);
    }
    m_ui->lblUnsupportedDevices->setVisible(!devices.isEmpty());
    m_ui->lblUnsupportedDevices_2->setVisible(!devices.isEmpty());
    growToContent();
}

// Card names and notices stay readable: the window is never left smaller than its content.
void MainWindow::growToContent() {
    centralWidget()->layout()->activate();
    resize(size().expandedTo(sizeHint()));
}

void MainWindow::showSelectedDevice(const Device& device) {
    const QPixmap picture(pictureFor(device));
    m_ui->labelSelectedDevImg->setFixedSize(picture.size().scaled(100, 100, Qt::KeepAspectRatio));
    m_ui->labelSelectedDevImg->setPixmap(picture);
    m_ui->labelSelectedDevPath->setText(device.displayName());

    if (device.securityActive) {
        m_ui->actionButtonRow->setCurrentWidget(m_ui->activeSecurity);
        m_ui->menuConfigure->menuAction()->setVisible(true);
        m_ui->actionUnblockPin->setVisible(false);
        m_ui->actionChangeAdminPin->setVisible(false);
        m_ui->labelSecureMemoryState->setText(tr("Security active"));
    } else {
        m_ui->actionButtonRow->setCurrentWidget(m_ui->inactiveSecurity);
        m_ui->menuConfigure->menuAction()->setVisible(false);
        m_ui->labelSecureMemoryState->setText(tr("Security inactive"));
    }

    m_ui->labelAttackDetected->setText(
        tr("Warning: an incompatibility (0x%1) with your recording system has been detected. In order to prevent "
           "accidental loss of data, downloading of files has been disabled.\n\nPlease deactivate the security on "
           "your %2 and use a file recovery tool (e.g. PhotoRec) to ensure that you recover all remaining data from "
           "the device. Then, activate the security again to resume secure operation.")
            .arg(QString::number(device.incompatibilityFlag, 16), QLatin1String(OXIV_CARD_NAME)));
    m_ui->labelAttackDetected->setVisible(device.incompatibilityFlag != 0);

    m_shownDevice = device;
    updateActions();
    growToContent();
}

// The record and the model arrive by separate signals; whichever comes last decides.
void MainWindow::updateActions() {
    const Device& device = m_shownDevice;
    // A card whose model could not be created offers nothing to do.
    const bool usable = !device.path.isEmpty() && m_selectedDeviceModel && m_selectedDevice.path == device.path;
    m_ui->btnActivate->setEnabled(usable);
    m_ui->btnViewFiles->setEnabled(usable);
    m_ui->btnDownloadFiles->setEnabled(usable && device.incompatibilityFlag == 0);
    m_ui->actionDeactivateSecureMemory->setEnabled(usable);
    m_ui->actionDevice_Information->setEnabled(usable);
    m_ui->actionFactoryReset->setEnabled(usable && device.securityActive);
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
    if (m_selectedDevice.path.isEmpty() || !m_selectedDeviceModel) {
        return false;
    }
    *device = m_selectedDevice;
    *model = m_selectedDeviceModel;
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
        m_reinitialize(refresh == Refresh::BackToList);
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
