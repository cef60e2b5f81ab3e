#include "factoryresetdialog.h"

#include "factoryresetviewmodel.h"
#include "messagebox.h"
#include "ui_factoryresetdialog.h"
#include "waitingspinnerwidget.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char* const kProductName = "Lumidra Camera Card";

} // namespace

FactoryResetDialog::FactoryResetDialog(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : QDialog(parent), ui(new Ui::FactoryResetDialog) {
    ui->setupUi(this);

    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Factory Reset"));
    ui->buttonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Deletes all data on the card and deactivates its security"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Closes the dialog without changing the card"));
    // The title is rich text, so the mount point goes in escaped.
    const QString mountPoint = QString::fromUtf8(deviceModel->mountPoint()).toHtmlEscaped();
    ui->lblTitle->setText(ui->lblTitle->text().arg(mountPoint, QLatin1String(kProductName)));
    adjustSize();
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_spinner = new WaitingSpinnerWidget(this, true, true);

    auto* viewModel = new FactoryResetViewModel(std::move(deviceModel), nullptr);
    viewModel->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, viewModel, &QObject::deleteLater);
    m_thread.start(QThread::InheritPriority);

    connect(viewModel, &FactoryResetViewModel::isUpdatingChanged, this, [this](bool isUpdating) {
        if (isUpdating) {
            m_spinner->start();
        } else {
            m_spinner->stop();
        }
    });
    connect(viewModel, &FactoryResetViewModel::errorMessageChanged, ui->lblError, &QLabel::setText);
    connect(viewModel, &FactoryResetViewModel::factoryResetSucceeded, this, [this] {
        QMessageBox box(QMessageBox::Information, tr("Factory Reset Success"),
                        tr("Successfully reset %1.").arg(QLatin1String(kProductName)), QMessageBox::Ok, this);
        messagebox::exec(box);
        accept();
    });
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this,
            [viewModel] { QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->factoryReset(); }); });

    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });
}

FactoryResetDialog::~FactoryResetDialog() {
    m_thread.quit();
    m_thread.wait();
    delete ui;
}
