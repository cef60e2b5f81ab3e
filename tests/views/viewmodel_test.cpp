// announceProperties: every property of the class once, in declaration order,
// with its current value; a notify signal without a value is skipped.
#include "pinbytes.h"
#include "qttest.h"
#include "viewmodel.h"

#include <QSignalSpy>
#include <QStringList>

namespace {

class SampleViewModel : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(bool isUpdating READ isUpdating WRITE setIsUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(int counter READ counter NOTIFY counterTouched)

public:
    bool isUpdating() const { return isUpdating_; }
    QString errorMessage() const { return errorMessage_; }
    int counter() const { return 7; }
    QStringList order;

signals:
    void isUpdatingChanged(bool isUpdating);
    void errorMessageChanged(QString errorMessage);
    void counterTouched();

public slots:
    void setIsUpdating(bool _arg_isUpdating) {
        if (isUpdating_ != _arg_isUpdating) {
            isUpdating_ = _arg_isUpdating;
            emit isUpdatingChanged(_arg_isUpdating);
        }
    }
    void setErrorMessage(QString _arg_errorMessage) {
        if (errorMessage_ != _arg_errorMessage) {
            errorMessage_ = _arg_errorMessage;
            emit errorMessageChanged(_arg_errorMessage);
        }
    }

private:
    bool isUpdating_ = true;
    QString errorMessage_;
};

} // namespace

TEST(ViewModel, InitializeAnnouncesEveryValuedPropertyOnce) {
    SampleViewModel model;
    model.setErrorMessage("card gone");
    QObject::connect(&model, &SampleViewModel::isUpdatingChanged, [&] { model.order << "isUpdating"; });
    QObject::connect(&model, &SampleViewModel::errorMessageChanged, [&] { model.order << "errorMessage"; });
    QSignalSpy updating(&model, &SampleViewModel::isUpdatingChanged);
    QSignalSpy error(&model, &SampleViewModel::errorMessageChanged);
    QSignalSpy touched(&model, &SampleViewModel::counterTouched);

    model.initialize();

    // The unchanged initial true is announced too, so a view starts its spinner.
    ASSERT_EQ(updating.count(), 1);
    EXPECT_EQ(updating.at(0).at(0).toBool(), true);
    ASSERT_EQ(error.count(), 1);
    EXPECT_EQ(error.at(0).at(0).toString(), "card gone");
    EXPECT_EQ(touched.count(), 0);
    EXPECT_EQ(model.order, (QStringList{"isUpdating", "errorMessage"}));
}

// The view models hand the card these bytes; nothing of the PIN may stay in them.
TEST(PinBytes, WipeZeroesTheBytesWhereTheyAre) {
    PinBytes pin(QStringLiteral("\u00e4bcd1234"));
    const char* data = pin.bytes().constData();
    const int size = pin.bytes().size();
    ASSERT_EQ(QByteArray(data, size), QByteArray("\xc3\xa4"
                                                 "bcd1234"));
    pin.wipe();
    EXPECT_EQ(pin.bytes().constData(), data);
    EXPECT_EQ(QByteArray(data, size), QByteArray(size, '\0'));
}

OXIV_QT_TEST_MAIN
#include "viewmodel_test.moc"
