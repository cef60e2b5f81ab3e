#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class About;
}

// Name, version, homepage and licence agreement of the tool.
class About : public QDialog {
    Q_OBJECT
public:
    explicit About(QWidget* parent = nullptr);
    ~About() override;

    // The maker's homepage host, from the settings with a built-in default.
    static QString homepageHost();

private:
    Ui::About* ui_;
};
