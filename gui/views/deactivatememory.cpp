#include "deactivatememory.h"

#include "deactivatememoryviewmodel.h"
#include "messagebox.h"
#include "ui_deactivatememory.h"
#include "waitingspinnerwidget.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char* const kProductName = "Lumidra Camera Card";

} // namespace

DeactivateMemory::DeactivateMemory(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : QDialog(parent), ui(new Ui::DeactivateMemory) {
    ui->setupUi(this);

    // The title is rich text, so the mount point goes in escaped.
    const QString mountPoint = QString::fromUtf8(deviceModel->mountPoint()).toHtmlEscaped();
    ui->lblTitle->setText(ui->lblTitle->text().arg(mountPoint, QLatin1String(kProductName)));
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Deactivate"));
    ui->buttonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Deactivates the security; the recordings become readable without the PIN"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Closes the dialog without changing the card"));
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_spinner = new WaitingSpinnerWidget(this, true, true);

    m_viewModel = new DeactivateMemoryViewModel(deviceModel, nullptr);
    m_viewModel->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_viewModel, &QObject::deleteLater);
    m_thread.start(QThread::InheritPriority);

    DeactivateMemoryViewModel* viewModel = m_viewModel;
    connect(viewModel, &DeactivateMemoryViewModel::isUpdatingChanged, this, [this](bool isUpdating) {
        if (isUpdating) {
            m_spinner->start();
        } else {
            m_spinner->stop();
        }
    });
    connect(viewModel, &DeactivateMemoryViewModel::deactivateSucceeded, this, [this, deviceModel] {
        const QString drive = QString::fromUtf8(deviceModel->mountPoint());
        QMessageBox box(QMessageBox::Information, tr("Security Deactivated"),
                        tr("Successfully deactivated Security for drive [%1]").arg(drive), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        messagebox::exec(box);
        accept();
    });
    connect(viewModel, &DeactivateMemoryViewModel::errorMessageChanged, ui->lblError, &QLabel::setText);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = ui->lineEditPin->text();
        // Left in the field, the PIN would stay readable in the dialog's memory.
        ui->lineEditPin->clear();
        QMetaObject::invokeMethod(viewModel, [viewModel, pin] { viewModel->deactivate(pin); });
    });
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DeactivateMemory::~DeactivateMemory() {
    m_thread.quit();
    m_thread.wait();
    delete ui;
}
