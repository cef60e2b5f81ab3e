// GoogleTest with a widgets application, for tests of Qt code.
#pragma once

#include <QApplication>
#include <QString>
#include <gtest/gtest.h>
#include <ostream>

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the global
// namespace, where QString lives; elsewhere a failed EXPECT_EQ would fall back to the generic
// printing of the string's contents. The text goes out as UTF-8 in quotes, which keeps edge spaces
// visible: an empty or null string prints as "". Quotes inside the text are not escaped.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Test discovery runs the executable without the test environment.
#define OXIV_QT_TEST_MAIN                                                                                              \
    int main(int argc, char** argv) {                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {                                                          \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        }                                                                                                              \
        QApplication app(argc, argv);                                                                                  \
        ::testing::InitGoogleTest(&argc, argv);                                                                        \
        return RUN_ALL_TESTS();                                                                                        \
    }
