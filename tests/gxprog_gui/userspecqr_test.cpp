// The special QR window: expiry defaults and limits, the save button's rule, the time roll-over,
// the scan at the terminal (a device that only answers the scan calls), showing and deleting.
#include "gxprog_fixture.h"

#include <QAction>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest/QTest>

#include "BIOClassesUnt.h"
#include "uUserQR.h"
#include "uUserSpecQR.h"

using namespace gxgui;

namespace {

// A terminal that answers Abort and ReadNewSpecQR only.
class TScanDevice : public TBIODevice {
public:
  TScanDevice() { SetClock(TqvkClock::System()); }
  bool AbortResult = true;
  int Aborts = 0;
  int Scans = 0;
  bool Abort() override {
    ++Aborts;
    return AbortResult;
  }
  bool ReadNewSpecQR(int KeyID) override {
    ++Scans;
    return KeyID == -1;
  }
};

TDateTime Day(const QDate &aDate) { return TDateTime(QDate(1899, 12, 30).daysTo(aDate)); }

} // namespace

class UserSpecQR : public GXProgTest {};

TEST_F(UserSpecQR, NewCodeExpiresTomorrowAndSaveWaitsForACodeAndADate) {
  TScanDevice device;
  TfmUserSpecQR w(nullptr, &device, device.Clock());
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  // The fields as the installer types into them.
  auto *code = Find<QLineEdit>(&w, QStringLiteral("edSpecQRCode"));
  auto *dateEdit = Find<QDateEdit>(&w, QStringLiteral("edDateExpire"));
  auto *timeEdit = Find<QTimeEdit>(&w, QStringLiteral("edTimeExpire"));
  ASSERT_TRUE(code && dateEdit && timeEdit);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Специальный QR-код"));
  EXPECT_EQ(w.DateExpire(), Day(QDate::currentDate().addDays(1)));
  EXPECT_EQ(timeEdit->time(), QTime(23, 59, 59));
  EXPECT_FALSE(w.CanSave());
  EXPECT_FALSE(w.ScanHintShown());

  // A comma cannot be typed.
  code->setFocus();
  Key(code, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
  Key(code, Qt::Key_Comma, Qt::NoModifier, QStringLiteral(","));
  Key(code, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
  EXPECT_EQ(w.CodeText(), QStringLiteral("A1"));
  EXPECT_TRUE(w.CanSave());
  Screenshot(&w, QStringLiteral("gxprog_special_qr.png"));

  // Without a date nothing can be saved, and the expiry reads 0 whatever the time.
  dateEdit->setDate(dateEdit->minimumDate());
  EXPECT_EQ(w.DateExpire(), 0);
  EXPECT_FALSE(w.CanSave());
  EXPECT_EQ(w.DateTimeExpire(), 0);
  // A date typed with dots is taken, and saving is possible again.
  dateEdit->setFocus();
  QTest::keyClicks(dateEdit, QStringLiteral("9.3.2031"));
  EXPECT_EQ(w.DateExpire(), Day(QDate(2031, 3, 9)));
  EXPECT_TRUE(w.CanSave());

  // The time rolling over midnight moves the date.
  w.SetDateTimeExpire(Day(QDate(2025, 3, 10)) + 0.5 / 24);
  EXPECT_EQ(timeEdit->time(), QTime(0, 30));
  timeEdit->setTime(QTime(23, 30));
  EXPECT_EQ(dateEdit->date(), QDate(2025, 3, 9));
  timeEdit->setTime(QTime(0, 15));
  EXPECT_EQ(dateEdit->date(), QDate(2025, 3, 10));
  timeEdit->setTime(QTime(12, 0));
  EXPECT_EQ(dateEdit->date(), QDate(2025, 3, 10));
  EXPECT_DOUBLE_EQ(w.DateTimeExpire(), Day(QDate(2025, 3, 10)) + 0.5);
  w.PressSave();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(w.Data(), QStringLiteral("A1"));
}

TEST_F(UserSpecQR, ScanTakesTheReadCodeAndRefusesOneWithAComma) {
  TScanDevice device;
  TfmUserSpecQR w(nullptr, &device, device.Clock());
  QStringList statuses;
  w.OnScanFinished = [&](const QString &aStatus) { statuses << aStatus; };
  w.SetData(QStringLiteral("OLD"));
  w.SetDateTimeExpire(Day(QDate(2030, 1, 1)));
  w.show();

  device.AbortResult = false;
  Expect(true);
  w.ChooseScan();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Отмена операции"));
  EXPECT_EQ(device.Scans, 0);

  device.AbortResult = true;
  w.ChooseScan();
  EXPECT_EQ(device.Scans, 1);
  EXPECT_TRUE(w.ScanHintShown());
  ASSERT_TRUE(device.OnQRReaded);
  Expect(true);
  device.OnQRReaded(&device, QStringLiteral("NEW,1"));
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("QR-код \"NEW,1\" не должен содержать символ (,)!"));
  EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Регистрация специального QR-кода"));
  EXPECT_EQ(w.Data(), QStringLiteral("OLD"));
  EXPECT_FALSE(w.ScanHintShown());

  w.ChooseScan();
  device.OnQRReaded(&device, QStringLiteral("0"));
  EXPECT_EQ(w.Data(), QStringLiteral("OLD"));
  w.ChooseScan();
  device.OnQRReaded(&device, QStringLiteral("NEW-2"));
  EXPECT_EQ(w.Data(), QStringLiteral("NEW-2"));
  EXPECT_EQ(w.CodeText(), QStringLiteral("NEW-2"));
  EXPECT_EQ(statuses, (QStringList{QStringLiteral("QR-код считан!"), QStringLiteral("Ошибка чтения QR-кода!"),
                                   QStringLiteral("QR-код считан!")}));

  // Closing while a scan waits asks first; Yes stops the terminal's read.
  w.ChooseScan();
  Expect(false);
  w.reject();
  EXPECT_TRUE(w.isVisible());
  Expect(true);
  const int aborts = device.Aborts;
  w.reject();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(device.OnQRReaded);
  EXPECT_EQ(device.Aborts, aborts + 1);
  EXPECT_EQ(FAsked.back().Text, QStringLiteral("Запущена регистрация QR-кода, закрыть форму?"));
}

TEST_F(UserSpecQR, ShowPutsTheCodeIntoTheQRWindowAndDeleteClearsIt) {
  TGXProgSettings values(SettingsFile());
  TfmUserQR qr(values, nullptr, TqvkClock::System());
  TfmUserSpecQR w(nullptr, nullptr, TqvkClock::System());
  w.SetQRWindow(&qr);
  w.SetData(QStringLiteral("  SPECIAL-7  "));
  w.SetDateTimeExpire(Day(QDate(2030, 1, 1)) + 0.25);
  w.show();
  w.ChooseShow();
  EXPECT_EQ(qr.Data(), QStringLiteral("SPECIAL-7"));
  EXPECT_TRUE(qr.isVisible());
  // Without a device the scan does nothing.
  w.ChooseScan();
  EXPECT_FALSE(w.ScanHintShown());

  Expect(false);
  w.ChooseDelete();
  EXPECT_EQ(w.Data(), QStringLiteral("SPECIAL-7"));
  Expect(true);
  w.ChooseDelete();
  EXPECT_EQ(FAsked.back().Text, QStringLiteral("Удалить специальный QR-код для ключа?"));
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(w.Data(), QString());
  EXPECT_EQ(w.DateTimeExpire(), 0);
}

// The QR window the special QR window showed outlives it: handed on to the window that opened it
// (the key editor), still shown where it was; one the user had closed stays closed.
TEST_F(UserSpecQR, TheQRWindowItShowedIsHandedOnWhenItGoes) {
  TGXProgSettings values(SettingsFile());
  values.Keychain.Enabled = false;
  QDialog editor; // the key editor that opens the special QR window
  editor.show();
  TfmUserQR qr(values, nullptr, TqvkClock::System());
  for (const bool closedBefore : {false, true}) {
    SCOPED_TRACE(closedBefore);
    auto w = std::make_unique<TfmUserSpecQR>(&editor, nullptr, TqvkClock::System());
    w->SetQRWindow(&qr);
    w->SetData(QStringLiteral("SPECIAL-9"));
    w->SetDateTimeExpire(Day(QDate(2030, 1, 1)));
    w->show();
    w->ChooseShow();
    ASSERT_TRUE(qr.isVisible());
    ASSERT_EQ(qr.parentWidget(), w.get());
    qr.move(qr.pos() + QPoint(40, 30));
    const QRect where = qr.geometry();
    if (closedBefore) qr.close();
    else Screenshot(&qr, QStringLiteral("gxprog_special_qr_shown.png"));
    w.reset();
    EXPECT_EQ(qr.parentWidget(), &editor);
    EXPECT_EQ(qr.isVisible(), !closedBefore);
    if (!closedBefore) EXPECT_EQ(qr.geometry(), where);
    EXPECT_EQ(qr.Data(), QStringLiteral("SPECIAL-9"));
  }
}

// A window that goes while a scan waits (its editor closed) takes its handlers off the terminal,
// so a code read later reaches nothing freed; one that goes with no scan waiting leaves handlers
// another window set.
TEST_F(UserSpecQR, AWindowGoneWhileAScanWaitsLeavesNoHandlerOnTheTerminal) {
  TScanDevice device;
  device.AbortResult = true;
  {
    TfmUserSpecQR w(nullptr, &device, device.Clock());
    w.show();
    w.ChooseScan();
    ASSERT_TRUE(w.ScanHintShown());
    ASSERT_TRUE(device.OnQRReaded);
    ASSERT_TRUE(device.OnEventWork);
  }
  EXPECT_FALSE(device.OnQRReaded);
  EXPECT_FALSE(device.OnEventWork);

  int reads = 0;
  device.OnQRReaded = [&](TBIODevice *, const QString &) { ++reads; };
  device.OnEventWork = [](std::function<void()> aWork) { aWork(); };
  { TfmUserSpecQR w(nullptr, &device, device.Clock()); }
  ASSERT_TRUE(device.OnQRReaded);
  EXPECT_TRUE(device.OnEventWork);
  device.OnQRReaded(&device, QStringLiteral("1"));
  EXPECT_EQ(reads, 1);
}
