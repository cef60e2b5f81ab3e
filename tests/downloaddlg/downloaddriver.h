// Drives the download dialog by object name, for the tests and the screenshots.
#pragma once

#include "download.h"
#include "downloadmodel.h"
#include "qttest.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <functional>

namespace downloaddriver {

using testsupport::child;
using testsupport::page;
using testsupport::UrlCatcher;
using testsupport::waitFor;

inline QPushButton* button(const Download& dialog, const char* box, QDialogButtonBox::StandardButton which) {
    return child<QDialogButtonBox>(dialog, box)->button(which);
}

inline QByteArray pattern(qint64 size, char seed) {
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(seed + i * 7);
    }
    return data;
}

// Copies for real, then holds at one point until asked to stop; gives up after
// a minute so that a fault shows as a failure, not as a hang.
class HoldingModel : public DownloadModel {
public:
    enum class Hold { AfterFirstFile, AfterCompleteCopy };
    explicit HoldingModel(Hold at) : at_(at) {}

    bool copyFile(const QString& source, const QString& destination, Progress& progress) override {
        if (!DownloadModel::copyFile(source, destination, progress)) {
            return false;
        }
        if (at_ == Hold::AfterFirstFile && !holding) {
            return !holdUntilStopped(progress.callback, progress);
        }
        return true;
    }

    bool backup(const QString& source, const QString& destination, const QDateTime& timestamp,
                const ProgressCallback& callback, QString* folder) override {
        const bool complete = DownloadModel::backup(source, destination, timestamp, callback, folder);
        if (complete && at_ == Hold::AfterCompleteCopy) {
            Progress last(0, callback);
            last.percent = 100;
            holdUntilStopped(callback, last);
        }
        return complete;
    }

    std::atomic<bool> holding{false};
    std::atomic<bool> askedToStop{false};

private:
    bool holdUntilStopped(const ProgressCallback& callback, const Progress& progress) {
        holding = true;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            if (callback(progress)) {
                askedToStop = true;
                return true;
            }
            QThread::msleep(2);
        }
        return false;
    }

    Hold at_;
};

// On that page and taking input again: the spinner's end comes as a signal of
// its own, after the page, and a disabled dialog ignores every click.
inline bool shows(const Download& dialog, const QString& name) {
    return page(dialog) == name && dialog.isEnabled();
}

// The copy holds, and its page with the Cancel button is there to press.
inline bool cancelable(const Download& dialog, const HoldingModel& model) {
    return model.holding && shows(dialog, QStringLiteral("downloadInProgress")) &&
           button(dialog, "btnBoxCancelDownload", QDialogButtonBox::Cancel)->isEnabled();
}

} // namespace downloaddriver
