// The programs that draw windows for the documentation take a language the
// way the program does (loadTranslations): its own catalogue from the working
// directory, then Qt's own from Qt's folder. Link the start-up library (app).
#pragma once

#include "shell.h"

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>
#include <cstdio>

namespace testsupport {

// Installs both catalogues for language ("de"); false, with a message on
// standard error, where either is missing: a picture would then show the
// program's or Qt's own texts (the buttons' "Cancel") in English.
inline bool loadProgramLanguage(const QString& language, QTranslator& qtTranslator, QTranslator& appTranslator) {
    loadTranslations(QLocale(language), qtTranslator, appTranslator);
    if (appTranslator.isEmpty()) {
        std::fprintf(stderr, "No lang.%s.qm in the working directory %s\n", qPrintable(language),
                     qPrintable(QDir::currentPath()));
        return false;
    }
    if (qtTranslator.isEmpty()) {
        std::fprintf(stderr, "No qt_%s.qm in %s\n", qPrintable(language),
                     qPrintable(QLibraryInfo::location(QLibraryInfo::TranslationsPath)));
        return false;
    }
    return true;
}

} // namespace testsupport
