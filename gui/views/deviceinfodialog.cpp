#include "deviceinfodialog.h"

#include "deviceinfoviewmodel.h"
#include "ui_deviceinfodialog.h"
#include "waitingspinnerwidget.h"

#include <QIcon>
#include <QPushButton>

namespace {

const char* const kProductName = "Lumidra Camera Card";

QString decimal(int value) {
    return QString::number(static_cast<quint32>(value));
}

QString hexadecimal(int value) {
    return QStringLiteral("0x") + QString::number(static_cast<quint32>(value), 16);
}

} // namespace

DeviceInfoDialog::DeviceInfoDialog(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : QDialog(parent), ui(new Ui::DeviceInfoDialog) {
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Closes the dialog"));

    // The title is rich text, so the mount point goes in escaped.
    const QString mountPoint = QString::fromUtf8(deviceModel->mountPoint()).toHtmlEscaped();
    ui->lblTitle->setText(ui->lblTitle->text().arg(mountPoint, QLatin1String(kProductName)));

    m_spinner = new WaitingSpinnerWidget(this, true, true);

    m_viewModel = new DeviceInfoViewModel(std::move(deviceModel), nullptr);
    m_viewModel->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_viewModel, &QObject::deleteLater);
    m_thread.start(QThread::InheritPriority);

    DeviceInfoViewModel* viewModel = m_viewModel;
    connect(viewModel, &DeviceInfoViewModel::isUpdatingChanged, this, [this](bool isUpdating) {
        if (isUpdating) {
            m_spinner->start();
        } else {
            m_spinner->stop();
        }
    });
    connect(viewModel, &DeviceInfoViewModel::errorMessageChanged, ui->lblError, &QLabel::setText);
    connect(viewModel, &DeviceInfoViewModel::deviceInfoChanged, this, &DeviceInfoDialog::showDeviceInfo);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);

    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });
}

DeviceInfoDialog::~DeviceInfoDialog() {
    m_thread.quit();
    m_thread.wait();
    delete ui;
}

void DeviceInfoDialog::showDeviceInfo(const DeviceInfo& info) {
    if (info.serialNumber.isEmpty()) {
        ui->lblDeviceInfo->clear();
        return;
    }
    const QString table =
        tr("<html><head><style>td { padding-right: 10px; }</style></head><body><table>"
           "<tr><td>Serial Number:</td><td>%1</td></tr>"
           "<tr><td>Firmware Version:</td><td>%2</td></tr>"
           "<tr><td>System State:</td><td>%3</td></tr>"
           "<tr><td>%4:</td><td>%5</td></tr>"
           "<tr><td>%6:</td><td>%7</td></tr>"
           "<tr><td>Security Flags:</td><td>%8</td></tr>"
           "<tr><td>Incompatibility Flag:</td><td>%9</td></tr>"
           "</table></body></html>")
            .arg(QString::fromUtf8(info.serialNumber).toHtmlEscaped(), hexadecimal(info.firmwareVersion),
                 decimal(info.state), tr("Login Retry Counter"), decimal(info.loginRetryCounter),
                 tr("Deactivate Retry Counter"), decimal(info.deactivateRetryCounter), decimal(info.securityFlags),
                 hexadecimal(info.incompatibilityFlag));
    ui->lblDeviceInfo->setHtml(table);
}
