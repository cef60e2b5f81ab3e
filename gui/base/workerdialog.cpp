#include "workerdialog.h"

#include "waitingspinnerwidget.h"

#include <QIcon>

WorkerDialog::WorkerDialog(QWidget* parent) : QDialog(parent) {}

WorkerDialog::~WorkerDialog() {
    m_thread.quit();
    m_thread.wait();
}

void WorkerDialog::startViewModel(ViewModel* viewModel) {
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_spinner = new WaitingSpinnerWidget(this, true, true);
    viewModel->startOn(m_thread);
    connect(viewModel, &ViewModel::isUpdatingChanged, m_spinner, [spinner = m_spinner](bool isUpdating) {
        if (isUpdating) {
            spinner->start();
        } else {
            spinner->stop();
        }
    });
}
