#include "deviceinfodialog.h"

#include "deviceinfoviewmodel.h"
#include "ui_deviceinfodialog.h"

#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>

namespace {

QString decimal(int value) {
    return QString::number(static_cast<quint32>(value));
}

QString hexadecimal(int value) {
    return QStringLiteral("0x") + QString::number(static_cast<quint32>(value), 16);
}

// The editor takes the size of the whole table laid out without a wrap: every
// row shows and the serial number stays on one line, in any font the platform
// gives (the form's size alone showed two rows on Windows). Its scroll bars are
// off: shown while the table arrived, they would have kept the room they take.
void fitToTable(QTextEdit* edit, const QString& html) {
    QTextDocument table;
    table.setDefaultFont(edit->document()->defaultFont());
    table.setDocumentMargin(edit->document()->documentMargin());
    table.setHtml(html);
    const QSizeF size = table.size();
    const int frame = 2 * edit->frameWidth();
    edit->setMinimumSize(qCeil(size.width()) + frame, qCeil(size.height()) + frame);
}

} // namespace

DeviceInfoDialog::DeviceInfoDialog(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : WorkerDialog(parent), ui_(new Ui::DeviceInfoDialog) {
    ui_->setupUi(this);
    ui_->buttonBox->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Closes the dialog"));

    // The title is rich text, so the mount point goes in escaped.
    const QString mountPoint = QString::fromUtf8(deviceModel->mountPoint()).toHtmlEscaped();
    ui_->lblTitle->setText(ui_->lblTitle->text().arg(mountPoint, QLatin1String(OXIV_CARD_NAME)));

    auto* viewModel = start(new DeviceInfoViewModel(std::move(deviceModel)));
    connect(viewModel, &DeviceInfoViewModel::errorMessageChanged, ui_->lblError, &QLabel::setText);
    connect(viewModel, &DeviceInfoViewModel::deviceInfoChanged, this, &DeviceInfoDialog::showDeviceInfo);
    connect(ui_->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);

    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });
}

DeviceInfoDialog::~DeviceInfoDialog() {
    delete ui_;
}

void DeviceInfoDialog::showDeviceInfo(const DeviceInfo& info) {
    if (info.serialNumber.isEmpty()) {
        ui_->lblDeviceInfo->clear();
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
    ui_->lblDeviceInfo->setHtml(table);
    fitToTable(ui_->lblDeviceInfo, table);
}
