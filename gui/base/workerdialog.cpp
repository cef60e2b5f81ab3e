/*
 * Ties a view model's life and busy state to a dialog.
 */
#include "workerdialog.h"

#include "waitingspinnerwidget.h"

#include <QIcon>

WorkerDialog::WorkerDialog(QWidget* parent) : QDialog(parent) {}

WorkerDialog::~WorkerDialog() {
    // quit takes effect once the running slot returns; wait blocks until then, because a QThread
    // must not be destroyed while running.
    thread_.quit();
    thread_.wait();
}

void WorkerDialog::startViewModel(ViewModel* viewModel) {
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    spinner_ = new WaitingSpinnerWidget(this, true, true);
    viewModel->startOn(thread_);
    // With the spinner as context, signals from the worker thread are queued to the GUI thread.
    connect(viewModel, &ViewModel::isUpdatingChanged, spinner_, [spinner = spinner_](bool isUpdating) {
        if (isUpdating) {
            spinner->start();
        } else {
            spinner->stop();
        }
    });
}
