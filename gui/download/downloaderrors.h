// What every part of the backup copy shares: the chunk size and the translated failures it throws.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QtGlobal>
#include <stdexcept>

namespace download {

constexpr qint64 CHUNK_SIZE = 1024 * 1024;

inline std::runtime_error failure(const char* text) {
    return std::runtime_error(QCoreApplication::translate("QCoreApplication", text).toStdString());
}

inline std::runtime_error failure(const char* text, const QString& path) {
    return std::runtime_error(QCoreApplication::translate("QCoreApplication", text).arg(path).toStdString());
}

inline QString join(const QString& directory, const QString& name) {
    return directory + QDir::separator() + name;
}

} // namespace download
