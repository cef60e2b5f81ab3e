// Base of the dialogs whose view model works on a thread of the dialog's own:
// the thread, and a spinner over the dialog while the view model is updating.
#pragma once

#include "viewmodel.h"

#include <QDialog>
#include <QThread>

class WaitingSpinnerWidget;

class WorkerDialog : public QDialog {
    Q_OBJECT

protected:
    explicit WorkerDialog(QWidget* parent);
    // Ends the thread, and with it the view model.
    ~WorkerDialog() override;

    // Takes viewModel (without a parent) onto the dialog's thread and gives the
    // dialog the program's icon, no help button and the spinner. After setupUi,
    // so that the spinner lies above the form's widgets.
    template <typename Model> Model* start(Model* viewModel) {
        startViewModel(viewModel);
        return viewModel;
    }

private:
    void startViewModel(ViewModel* viewModel);

    QThread thread_;
    WaitingSpinnerWidget* spinner_ = nullptr;
};
