// The UTF-8 bytes of a PIN for one card command, zeroed when they go out of
// scope. The QString they came from cannot be wiped reliably; the dialogs
// clear their line edits instead.
#pragma once

#include <QByteArray>
#include <QString>

class PinBytes {
public:
    explicit PinBytes(const QString& pin) : bytes_(pin.toUtf8()) {}
    ~PinBytes() { wipe(); }
    PinBytes(const PinBytes&) = delete;
    PinBytes& operator=(const PinBytes&) = delete;

    const QByteArray& bytes() const { return bytes_; }

    void wipe() {
        if (bytes_.isEmpty()) {
            return;
        }
        // Volatile, so that stores just before the free are not dropped as dead.
        volatile char* data = bytes_.data();
        for (int i = 0; i < bytes_.size(); ++i) {
            data[i] = 0;
        }
    }

private:
    QByteArray bytes_;
};
