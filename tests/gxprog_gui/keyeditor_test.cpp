// The key editor, opened from the access tab: a key made in it with a card or a QR number, a
// password and a time window reaches the terminal on both routes (the standalone emulator, and
// the push emulator through the real gxserver), and the checks before saving refuse what the
// terminal must not get.
#include "devicepage_fixture.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <cctype>

#include "ZKTecoDeviceUnt_Keys.h"
#include "uKeyEditor.h"
#include "uUserEnrol.h"
#include "busy_probe.h"
#include "uBusyOverlay.h"
#include "uBusyRunner.h"
#include "uUserAccess.h"
#include "uUserPerson.h"
#include "uTimeWindowList.h"
#include "uUserFoto.h"
#include "uUserQR.h"
#include "uUserSpecQR.h"
#include "bwTypes.h"
#include "uChecksums.h"

using namespace pagetest;

namespace {

const QString cAlways = QStringLiteral("00002359").repeated(7);

class KeyEditor : public DevicePage {
protected:
  void TearDown() override {
    if (Page) Access()->QRWindow()->hide();
    DevicePage::TearDown();
  }

  // Window 2 "Будни" (workdays 08:00-17:00) on the terminal, as the time-window list writes it.
  void PrepareWindows() {
    TBIOShedules *table = Device->SheduleCash();
    if (table->Shedules()->Count() < table->MaxIndex() + 1) table->InitShedules();
    ASSERT_TRUE(table->SaveShedule(2, cWorkdays, QString::fromUtf8("Будни"), false));
    ASSERT_TRUE(Device->WriteShedule(2));
  }

  // The editor's identification type of that code chosen, as the user picks it.
  static void ChooseType(TfmUser *aEditor, int aCode) {
    const int i = Find<QComboBox>(aEditor->Access(), "cmbIdentType")->findData(aCode);
    ASSERT_GE(i, 0) << aCode;
    Find<QComboBox>(aEditor->Access(), "cmbIdentType")->setCurrentIndex(i);
  }

  static void ChooseWindow(TfmUser *aEditor, int aRow, const QString &aName) {
    QComboBox *list = Find<QComboBox>(aEditor->Access(), QStringLiteral("cmbSH%1").arg(aRow));
    const int i = list->findText(aName);
    ASSERT_GE(i, 0) << aName.toStdString();
    list->setCurrentIndex(i);
    if (aRow == 4) emit list->activated(i);
  }

  QTreeWidget *List() { return C<QTreeWidget>("lstViewKey"); }

  // The editor as the user leaves it, in build/screenshots/, then "Сохранить" (a refused save
  // closes it unsaved).
  static void SaveWithScreenshot(TfmUser *aEditor, const char *aName) {
    aEditor->resize(aEditor->sizeHint().expandedTo(QSize(820, 560)));
    QCoreApplication::processEvents();
    Screenshot(aEditor, QString::fromLatin1(aName));
    aEditor->PressSave();
    if (aEditor->isVisible()) aEditor->reject();
  }

  // An F22 model object, not connected, with its own key cache and the default windows.
  std::unique_ptr<TZKDeviceF22> OfflineDevice() {
    auto device = std::make_unique<TZKDeviceF22>();
    PrepareDevice(*device);
    device->SheduleCash()->InitShedules();
    return device;
  }

  static void AddCachedKey(TBIODevice &aDevice, int aID, const QString &aName, int aCode, const QString &aPassw,
                           const QString &aCard) {
    std::unique_ptr<TBIOKey> k = aDevice.CreateNewKey();
    k->SetID(aID);
    k->SetName(aName);
    k->SetAccessCombination(quint8(aCode));
    k->SetPassw(aPassw);
    k->SetCodeCard(aCard);
    ASSERT_TRUE(aDevice.KeysCash()->AddKey(k.get()));
  }

  // A new key of aDevice, enabled, always open, valid from today for two years.
  static std::unique_ptr<TBIOKey> ValidNewKey(TBIODevice &aDevice) {
    std::unique_ptr<TBIOKey> key = aDevice.CreateNewKey();
    key->SetStartTime(std::floor(aDevice.Clock().WallNow()));
    key->SetEndTime(std::floor(aDevice.Clock().WallNow()) + 730);
    key->SetEnabled(1);
    key->SetShedule(0, cAlways);
    return key;
  }

  // A new card key in an editor with rules, in fmAdd, counting the saves it hands on.
  static void OpenNewKey(TfmUser &vEditor, TBIODevice *aDevice, TBIOKey *aKey, int *vSaves) {
    aKey->SetAccessCombination(132);
    vEditor.SetFormMode(fmAdd);
    vEditor.CurrentDevice = aDevice;
    vEditor.Key = aKey;
    vEditor.OnSaveData = [vSaves](TfmUser *) { return ++*vSaves > 0; };
    vEditor.show();
  }

  // A connected F22 whose terminal holds user aID (with that name, password and, when not
  // negative, verify mode), the keys read into the list.
  void ConnectWithUser(int aID, const char *aName, const char *aPassword = "", int aVerifyMode = -1) {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    zkemu::TUser user;
    user.Uid = uint16_t(aID);
    user.UserId = std::to_string(aID);
    user.Name = aName;
    user.Password = aPassword;
    Emu->Terminal().AddUser(user);
    if (aVerifyMode >= 0) Emu->Terminal().SetVerifyMode(uint16_t(aID), uint8_t(aVerifyMode));
    ASSERT_TRUE(BindAndConnect());
    Click("btReadKeyFull");
    ASSERT_TRUE(Row(aID));
  }

  // Every answer of the terminal waits for ReleaseHolds(), at most aMs; the driver waits as long.
  void HoldEverything(int aMs) {
    PatientDriver();
    for (uint16_t command = 1; command < 2000; ++command) Emu->SetFault(command, {zkemu::TFault::Hold, aMs, false});
  }

  // The row of key aID in the list, nullptr when none.
  QTreeWidgetItem *Row(int aID) {
    const QString prefix = ZeroPad(aID, 4) + QLatin1Char(' ');
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0).startsWith(prefix)) return List()->topLevelItem(i);
    return nullptr;
  }
};

} // namespace

// The administrator's form: the ID (1 for a key without one), the name "Админ", the administrator
// privilege and the active flag are fixed and greyed, and the key takes them; its password is shown
// only for a password key. The name and password lengths the page sets are kept, a zero ignored.
TEST_F(KeyEditor, TheAdministratorsFormShowsItsFixedValues) {
  std::unique_ptr<TZKDeviceF22> device = OfflineDevice();
  struct TCase {
    int ID, Code;
    const char *ShownID, *Pin;
  };
  for (const TCase &c : {TCase{0, 131, "1", "4321"}, TCase{7, 132, "7", ""}}) {
    SCOPED_TRACE(c.ID);
    std::unique_ptr<TBIOKey> key = device->CreateNewKey();
    key->SetID(c.ID);
    key->SetAccessCombination(quint8(c.Code));
    key->SetPassw(QStringLiteral("4321"));
    key->SetEnabled(0);
    key->SetLevel(0);
    TfmUser editor(nullptr, true, Clock);
    editor.SetFormMode(fmAdmin);
    editor.CurrentDevice = device.get();
    editor.Key = key.get();
    editor.show();
    auto *id = Find<QLineEdit>(editor.Person(), QStringLiteral("edID"));
    EXPECT_EQ(id->text(), QString::fromLatin1(c.ShownID));
    EXPECT_FALSE(id->isEnabled());
    EXPECT_EQ(Find<QLineEdit>(editor.Person(), QStringLiteral("edUserName"))->text(), QString::fromUtf8("Админ"));
    auto *active = Find<QCheckBox>(editor.Person(), QStringLiteral("chbUserActiv"));
    EXPECT_TRUE(active->isChecked());
    EXPECT_FALSE(active->isEnabled());
    EXPECT_EQ(Find<QComboBox>(editor.Person(), QStringLiteral("cmbUserPrivelege"))->currentIndex(), 1);
    EXPECT_EQ(key->Level(), 3);
    EXPECT_EQ(key->Enabled(), 1);
    EXPECT_EQ(Find<QLineEdit>(editor.Access(), QStringLiteral("edPin"))->text(), QString::fromLatin1(c.Pin));
    // No "Создать новый ключ": that is the editing form's.
    EXPECT_FALSE(Find<QPushButton>(&editor, QStringLiteral("btAddNewKey"))->isVisible());
    editor.SetMaxNameLength(12);
    editor.SetMaxNameLength(0);
    editor.SetMaxPasswordLength(6);
    editor.SetMaxPasswordLength(-1);
    EXPECT_EQ(editor.MaxNameLength(), 12);
    EXPECT_EQ(editor.MaxPasswordLength(), 6);
    if (c.ID == 0) {
      editor.resize(editor.sizeHint().expandedTo(QSize(820, 560)));
      QCoreApplication::processEvents();
      Screenshot(&editor, QStringLiteral("keyeditor_admin_form.png"));
    }
    editor.hide();
  }
}

// A card key with a password and the workday window, made through "Добавить" -> "Карта" on the
// standalone route: the terminal holds the user with that card, password, name and window.
TEST_F(KeyEditor, StandaloneKeyWithCardPasswordAndWindowIsOnTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ASSERT_NO_FATAL_FAILURE(PrepareWindows());
  ShowTab("tsUsersMain");
  // "Добавить" offers only the types the terminal lists: no faces, palms or QR codes on an F22.
  emit C<QMenu>("pmAddKey")->aboutToShow();
  const auto item = [this](const char *aName) { return Page->findChild<QAction *>(QString::fromLatin1(aName)); };
  ASSERT_TRUE(item("miAddCard") && item("miAddQR") && item("miAddFace"));
  EXPECT_TRUE(item("miAddCard")->isVisible() && item("miAddCard")->isEnabled());
  EXPECT_TRUE(item("miAddPass")->isVisible());
  EXPECT_FALSE(item("miAddQR")->isVisible());
  EXPECT_FALSE(item("miAddFace")->isVisible());
  bool seen = false;
  ExpectWindow<TfmUser>(
      [this](TfmUser *e) {
        EXPECT_EQ(e->windowTitle(), QString::fromUtf8("Добавление нового пользователя"));
        // A new key starts at the first free ID from 2, named after it, without validity dates,
        // which the standalone route does not keep.
        EXPECT_EQ(Find<QLineEdit>(e->Person(), "edID")->text(), "2");
        EXPECT_EQ(Find<QLineEdit>(e->Person(), "edUserName")->text(), "User2");
        EXPECT_EQ(DaysOfDate(Find<QDateEdit>(e->Person(), "edStart")->date()), 0);
        EXPECT_EQ(DaysOfDate(Find<QDateEdit>(e->Person(), "edExpire")->date()), 0);
        EXPECT_EQ(Find<QComboBox>(e->Access(), "cmbIdentType")->currentData().toInt(), 132);
        EXPECT_FALSE(e->AddNewKeyShown());
        // The F22 reads no QR codes and has no special QR code, faces or palms.
        EXPECT_TRUE(Find<QPushButton>(e->Enrol(), "btnSpecQRCode")->isHidden());
        EXPECT_FALSE(Find<QTabWidget>(e->Enrol(), "ScanPager")->isTabVisible(Find<QTabWidget>(e->Enrol(), "ScanPager")->indexOf(Find<QWidget>(e->Enrol(), "tsFace"))));
        EXPECT_FALSE(Find<QTabWidget>(e->Enrol(), "ScanPager")->isTabVisible(Find<QTabWidget>(e->Enrol(), "ScanPager")->indexOf(Find<QWidget>(e->Enrol(), "tsPalm"))));
        EXPECT_FALSE(Find<QAction>(e->Access(), "miQRScan")->isVisible());
        EXPECT_EQ(Find<QToolButton>(e->Access(), "btReadCard")->text(), QString::fromUtf8("Считать карту"));
        EXPECT_EQ(Find<QLabel>(e->Access(), "lbCard")->text(), QString::fromUtf8("Код карты"));
        ChooseType(e, 139);
        EXPECT_TRUE(Find<QLineEdit>(e->Access(), "edPin")->isEnabled());
        EXPECT_TRUE(Find<QLineEdit>(e->Access(), "edCard")->isEnabled());
        EXPECT_FALSE(Find<QPlainTextEdit>(e->Enrol(), "memKS")->isEnabled());
        EXPECT_FALSE(Find<QToolButton>(e->Enrol(), "btnScan")->isEnabled());
        Find<QLineEdit>(e->Person(), "edUserName")->setText(QString::fromUtf8("Иванов"));
        Find<QLineEdit>(e->Access(), "edPin")->setText("4321");
        Find<QLineEdit>(e->Access(), "edCard")->setText("123456");
        EXPECT_EQ(Find<QLineEdit>(e->Access(), "edCardHex")->text(), QStringLiteral("%1").arg(quint64(CardToOneWireCode(123456)), 16, 16, QLatin1Char('0')).toUpper());
        ChooseWindow(e, 1, QString::fromUtf8("Будни"));
        SaveWithScreenshot(e, "keyeditor_standalone.png");
      },
      &seen);
  C<QAction>("miAddCard")->trigger();
  ASSERT_TRUE(seen);
  // Nothing was left out.
  EXPECT_TRUE(FAsked.isEmpty()) << LastText().toStdString();
  const std::optional<zkemu::TUser> u = Emu->Terminal().FindUser("2");
  ASSERT_TRUE(u);
  EXPECT_EQ(CodePage::AnsiToString(QByteArray::fromStdString(u->Name)), QString::fromUtf8("Иванов"));
  EXPECT_EQ(u->Password, "4321");
  EXPECT_EQ(u->Card, 123456u);
  const zkemu::TUserTz tz = Emu->Terminal().UserTz(u->Uid);
  EXPECT_EQ(tz.Zones[0], 2);
  const std::string window = Emu->Terminal().TimeZone(2);
  ASSERT_EQ(window.size(), 28u);
  EXPECT_EQ(uint8_t(window[4]), 8);  // Monday (after Sunday) from 08:00
  EXPECT_EQ(uint8_t(window[6]), 17); // to 17:00
  // The list shows the new key, and the cache has it as written.
  ASSERT_TRUE(Row(2));
  EXPECT_EQ(Row(2)->text(0), QString::fromUtf8("0002 Иванов"));
  EXPECT_EQ(C<QLabel>("lbCount")->text(), QString::fromUtf8("Всего: 1"));
  std::unique_ptr<TBIOKey> cached = Device->KeysCash()->GetValue(2);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->AccessCombination(), 139);
  EXPECT_EQ(cached->GetShedule(0), cWorkdays);
}

// On the push route (an SF6P through gxserver): a QR key made with "Создать QR-код", with a
// password, a window and a special QR code. The QR window shows the new number; the terminal holds
// the user with that QR number, password, window and special code.
TEST_F(KeyEditor, PushKeyWithQRPasswordWindowAndSpecialCodeIsOnTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXKEYED00001", 14, "sf6p face"));
  ASSERT_STREQ(Device->metaObject()->className(), "TZKDeviceSF6P");
  ASSERT_TRUE(BindAndConnect());
  ASSERT_NO_FATAL_FAILURE(PrepareWindows());
  ShowTab("tsUsersMain");
  QString qr;
  bool seen = false;
  ExpectWindow<TfmUser>(
      [&](TfmUser *e) {
        EXPECT_FALSE(Find<QPushButton>(e->Enrol(), "btnSpecQRCode")->isHidden());
        EXPECT_TRUE(Find<QTabWidget>(e->Enrol(), "ScanPager")->isTabVisible(Find<QTabWidget>(e->Enrol(), "ScanPager")->indexOf(Find<QWidget>(e->Enrol(), "tsFace"))));
        ChooseType(e, 160);
        EXPECT_TRUE(Find<QAction>(e->Access(), "miGenQR")->isEnabled());
        EXPECT_FALSE(Find<QAction>(e->Access(), "miShowQR")->isEnabled());
        Find<QLineEdit>(e->Person(), "edUserName")->setText(QString::fromUtf8("Петров"));
        Find<QLineEdit>(e->Access(), "edPin")->setText("8765");
        Find<QAction>(e->Access(), "miGenQR")->trigger();
        qr = Find<QLineEdit>(e->Access(), "edCard")->text();
        TfmUserQR *qrWindow = e->QRWindow();
        EXPECT_EQ(qrWindow, Access()->QRWindow());
        EXPECT_TRUE(qrWindow->isVisible());
        EXPECT_EQ(qrWindow->Data(), qr);
        EXPECT_TRUE(Find<QAction>(e->Access(), "miShowQR")->isEnabled());
        // While the editor is open, the QR window takes keys and clicks as the window system
        // brings them: Ctrl+S offers to save the picture, "Закрыть" closes it. (A failure here
        // still lets the editor close.)
        [&] {
          ASSERT_TRUE(WaitFor([qrWindow] { return qrWindow->windowHandle() && qrWindow->windowHandle()->isExposed(); }));
          const int asked = int(FAsked.size());
          Expect(false); // the file box, cancelled
          QTest::keyClick(qrWindow->windowHandle(), Qt::Key_S, Qt::ControlModifier);
          if (int(FAsked.size()) == asked) {
            FAnswers.clear();
            FAIL() << "Ctrl+S did not reach the QR window";
          }
          EXPECT_EQ(FAsked.last().Kind, TqvkDialogRequest::dkSaveFile);
          QPushButton *close = Find<QPushButton>(qrWindow, QStringLiteral("btClose"));
          ASSERT_TRUE(close);
          QTest::mouseClick(qrWindow->windowHandle(), Qt::LeftButton, {}, close->mapTo(qrWindow, close->rect().center()));
          EXPECT_TRUE(WaitFor([qrWindow] { return !qrWindow->isVisible(); }));
        }();
        // Shown again, it stays when the editor goes.
        Find<QAction>(e->Access(), "miShowQR")->trigger();
        EXPECT_TRUE(qrWindow->isVisible());
        ChooseWindow(e, 1, QString::fromUtf8("Будни"));
        // The special QR window takes a code and its expiry, and gives them to the key.
        ExpectWindow<TfmUserSpecQR>([](TfmUserSpecQR *w) {
          w->TypeCode("SQR-777");
          w->PressSave();
        });
        Find<QPushButton>(e->Enrol(), "btnSpecQRCode")->click();
        auto *k2 = qobject_cast<TZKKey2 *>(e->Key);
        EXPECT_EQ(k2->SpQRCode(), "SQR-777");
        EXPECT_GT(k2->ExpDateTimeSpQRCode(), 0);
        SaveWithScreenshot(e, "keyeditor_push.png");
      },
      &seen);
  C<QAction>("miAddQR")->trigger();
  ASSERT_TRUE(seen);
  TfmUserQR *qrWindow = Access()->QRWindow();
  EXPECT_TRUE(qrWindow->isVisible());
  EXPECT_EQ(qrWindow->Data(), qr);
  const qint64 number = qr.toLongLong();
  EXPECT_GE(number, 999999);
  EXPECT_LT(number, 100000000);
  const std::optional<pushemu::TPushUser> u = FTerminals.front()->FindUser("2");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Name, "Петров");
  EXPECT_EQ(u->Password, "8765");
  EXPECT_EQ(u->Card, qr.toStdString());
  EXPECT_EQ(u->TimeZones, "0001000200000000");
  std::string special;
  for (const auto &f : u->Extra)
    if (f.first == "QRCode") special = f.second;
  EXPECT_EQ(special, "SQR-777");
  ASSERT_TRUE(Row(2));
  EXPECT_EQ(Row(2)->text(0), QString::fromUtf8("0002 Петров"));
}

// Every key editor the page opens shows a photo in the page's one photo window, which stays shown
// when the editor goes.
// Every rule of the editor tests a property under a name spelt in Latin letters and digits only:
// a look-alike letter (a Cyrillic С among Latin ones) is found only through the lookup's own
// spelling table and nowhere that reads the names as the classes publish them. The special QR
// code's rule tests the flag the SF6P publishes, letter for letter.
TEST_F(KeyEditor, EveryRuleTestsAPropertyByALatinName) {
  TfmUser editor(nullptr, true, TqvkClock::System());
  const QStringList names = editor.GUI->TriggerNames();
  const QRegularExpression latin(QStringLiteral("^[A-Za-z][A-Za-z0-9]*$"));
  for (const QString &name : names) EXPECT_TRUE(latin.match(name).hasMatch()) << name.toStdString();
  TZKDeviceSF6P device;
  device.SetClock(TqvkClock::System());
  ASSERT_GE(device.metaObject()->indexOfProperty("SpecialQRCode"), 0);
  EXPECT_TRUE(names.contains(QStringLiteral("SpecialQRCode")));
}

TEST_F(KeyEditor, EveryEditorOfThePageUsesItsOnePhotoWindow) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsUsersMain");
  QList<TfmUserFoto *> windows;
  for (int i = 0; i < 2; ++i) {
    ExpectWindow<TfmUser>([&](TfmUser *e) {
      windows << e->PhotoWindow();
      // As the enrolment shows a photo read from the terminal.
      if (i == 0) windows.last()->show();
      e->reject();
    });
    Click("btAddKey");
  }
  ASSERT_EQ(windows.size(), 2);
  EXPECT_EQ(windows[0], Access()->PhotoWindow());
  EXPECT_EQ(windows[1], windows[0]);
  EXPECT_TRUE(windows[0]->isVisible());
  EXPECT_FALSE(windows[0]->parentWidget());
  windows[0]->hide();
}

// "Править" on one key opens it in the editor; "Создать новый ключ" closes it with 100 and the
// page opens the editor again for a new key. A save the terminal refuses is reported, closes the
// editor with Cancel and leaves the list's row as it was.
TEST_F(KeyEditor, ChangingAKeyOffersANewKeyAndReportsARefusedSave) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithUser(5, "Old", "1111"));
  List()->setCurrentItem(Row(5));
  QString secondTitle;
  bool opened = false;
  ExpectWindow<TfmUser>([&](TfmUser *e) {
    opened = true;
    EXPECT_EQ(e->windowTitle(), QString::fromUtf8("Редактирование данных пользователя"));
    EXPECT_TRUE(e->AddNewKeyShown());
    EXPECT_FALSE(Find<QLineEdit>(e->Person(), "edID")->isEnabled());
    EXPECT_EQ(Find<QLineEdit>(e->Person(), "edID")->text(), "5");
    Expect(true); // "Создать новый ключ, текущие изменения будут утеряны?"
    e->PressAddNewKey();
    ExpectWindow<TfmUser>([&](TfmUser *second) {
      secondTitle = second->windowTitle();
      second->PressCancel();
    });
  });
  Click("btChangeKey");
  ASSERT_TRUE(opened) << "the key's editor did not open";
  ASSERT_FALSE(FAsked.isEmpty());
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Создать новый ключ, текущие изменения будут утеряны?"));
  EXPECT_EQ(secondTitle, QString::fromUtf8("Добавление нового пользователя"));

  // The terminal refuses the user record: the save fails with the page's message.
  List()->setCurrentItem(Row(5));
  Emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Refuse, 0, true});
  int result = -1;
  ExpectWindow<TfmUser>([&](TfmUser *e) {
    Find<QLineEdit>(e->Person(), "edUserName")->setText("New");
    ChooseType(e, 131);
    Find<QLineEdit>(e->Access(), "edPin")->setText("1111");
    // The standalone route carries no validity dates: a key read from it has none yet.
    Find<QDateEdit>(e->Person(), "edStart")->setDate(Today());
    Find<QDateEdit>(e->Person(), "edExpire")->setDate(Today().addDays(1));
    Expect(true); // "Ключ ID:5 не сохранен!"
    QObject::connect(e, &QDialog::finished, [&](int r) { result = r; });
    e->PressSave();
    if (e->isVisible()) e->reject();
  });
  Click("btChangeKey");
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Ключ ID:5 не сохранен!"));
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Сохранение ключа"));
  EXPECT_EQ(Row(5)->text(0), "0005 Old");
}

// The page lets its device go while the editor is busy with the terminal: the editor stays open (a
// busy window does not close), and its later Save is refused with a message; the terminal keeps the
// user as it was.
TEST_F(KeyEditor, ASaveAfterThePageLetItsDeviceGoIsRefusedWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithUser(5, "Old", "1111"));
  List()->setCurrentItem(Row(5));
  bool stayed = false;
  int result = -1;
  ExpectWindow<TfmUser>([&](TfmUser *e) {
    Find<QLineEdit>(e->Person(), "edUserName")->setText("New");
    ChooseType(e, 131);
    Find<QLineEdit>(e->Access(), "edPin")->setText("2222");
    Find<QDateEdit>(e->Person(), "edStart")->setDate(Today());
    Find<QDateEdit>(e->Person(), "edExpire")->setDate(Today().addDays(1));
    {
      // An exchange of the editor's in progress.
      TBusyRunner::TScope busy(e->Runner(), QString());
      Page->SetCurrentDevice(nullptr);
      stayed = e->isVisible();
    }
    Expect(true);
    QObject::connect(e, &QDialog::finished, [&](int r) { result = r; });
    e->PressSave();
    if (e->isVisible()) e->reject();
  });
  Click("btChangeKey");
  EXPECT_TRUE(stayed);
  EXPECT_EQ(result, QDialog::Rejected);
  ASSERT_FALSE(FAsked.isEmpty());
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Ключ ID:5 не сохранен!\r\nПрибор, на котором правился ключ, отключен."));
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Сохранение ключа"));
  const std::optional<zkemu::TUser> kept = Emu->Terminal().FindUser("5");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Name, "Old");
  EXPECT_EQ(kept->Password, "1111");
}

// A key without validity dates: both pickers are blank and their calendars open at today's month
// (not at December 1899); dates typed as they are written, with dots, go into the key, a two-digit
// year when the typing ends, and a typed non-date gives way to the date shown before.
TEST_F(KeyEditor, DatesOfAKeyWithoutThemOpenAtTodayAndAreTypedWithDots) {
  std::unique_ptr<TZKDeviceF22> device = OfflineDevice();
  std::unique_ptr<TBIOKey> key = device->CreateNewKey();
  key->SetID(7);
  key->SetName(QString::fromUtf8("Без дат"));
  key->SetAccessCombination(131);
  key->SetPassw("1234");
  key->SetStart(0);
  key->SetFinish(0);
  TfmUser editor(nullptr, true, Clock);
  editor.SetFormMode(fmEdit);
  editor.CurrentDevice = device.get();
  editor.Key = key.get();
  editor.show();
  ASSERT_TRUE(WaitFor([&] { return editor.isVisible(); }));
  const QDate today = Today();
  for (QDateEdit *picker : {Find<QDateEdit>(editor.Person(), "edStart"), Find<QDateEdit>(editor.Person(), "edExpire")}) {
    ASSERT_TRUE(picker->isEnabled());
    EXPECT_EQ(picker->date(), picker->minimumDate()) << picker->objectName().toStdString();
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 4, picker->height() / 2));
    QCalendarWidget *calendar = picker->calendarWidget();
    ASSERT_TRUE(calendar && calendar->isVisible()) << picker->objectName().toStdString();
    EXPECT_EQ(calendar->yearShown(), today.year()) << picker->objectName().toStdString();
    EXPECT_EQ(calendar->monthShown(), today.month()) << picker->objectName().toStdString();
    calendar->window()->hide();
  }
  const auto days = [](const QDate &aDate) { return TDateTime(QDate(1899, 12, 30).daysTo(aDate)); };
  struct TCase {
    QDateEdit *Picker;
    const char *Typed;
    QDate Date;
  };
  const TCase cases[] = {{Find<QDateEdit>(editor.Person(), "edStart"), "15.03.2025", QDate(2025, 3, 15)},
                         {Find<QDateEdit>(editor.Person(), "edExpire"), "1.4.2026", QDate(2026, 4, 1)},
                         {Find<QDateEdit>(editor.Person(), "edExpire"), "20.5.27", QDate(2027, 5, 20)},
                         {Find<QDateEdit>(editor.Person(), "edExpire"), "31.02.2026", QDate(2027, 5, 20)},
                         {Find<QDateEdit>(editor.Person(), "edStart"), "01032025", QDate(2025, 3, 1)}};
  for (const TCase &c : cases) {
    c.Picker->setFocus();
    QTest::keyClicks(c.Picker, QLatin1String(c.Typed));
    c.Picker->clearFocus();
    EXPECT_EQ(c.Picker->date().toString(Qt::ISODate), c.Date.toString(Qt::ISODate)) << c.Typed;
    EXPECT_EQ(c.Picker == Find<QDateEdit>(editor.Person(), "edStart") ? key->Start() : key->Finish(), days(c.Date)) << c.Typed;
  }
  EXPECT_EQ(Find<QDateEdit>(editor.Person(), "edExpire")->findChild<QLineEdit *>()->text(), QStringLiteral("20.05.2027"));
  Screenshot(&editor, QStringLiteral("keyeditor_typed_dates.png"));
  editor.reject();
}

// A key the terminal gave without dates is saved as it came, on a route that keeps dates too; a
// key that had dates still needs both.
TEST_F(KeyEditor, AKeyTheTerminalGaveWithoutDatesIsSavedWithout) {
  struct TCase {
    const char *Name;
    bool Dated;      // the key as the editor got it
    bool Cleared;    // both dates taken away in the editor
    int Saves;
  };
  const TCase cases[] = {{"read without dates", false, false, 1},
                         {"had dates, both cleared", true, true, 0},
                         {"had dates", true, false, 1}};
  // An attendance terminal through the device server: a route that keeps dates.
  ASSERT_NO_FATAL_FAILURE(StartPush("GXDATES00001", 41, "VeskGX SF10T"));
  ASSERT_TRUE(Device->Connect(false, true));
  ASSERT_TRUE(Device->RouteCarries(TZKTransport::crValidity));
  Device->SheduleCash()->InitShedules();
  TZKDevice *device = Device.get();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TBIOKey> key = device->CreateNewKey();
    key->SetID(7);
    key->SetName(QString::fromUtf8("Без дат"));
    key->SetEnabled(1);
    key->SetAccessCombination(131);
    key->SetPassw("1234");
    key->SetShedule(0, cAlways);
    key->SetStartTime(c.Dated ? std::floor(Clock.WallNow()) : 0);
    key->SetEndTime(c.Dated ? std::floor(Clock.WallNow()) + 30 : 0);
    TfmUser editor(nullptr, true, Clock);
    int saves = 0;
    editor.SetFormMode(fmEdit);
    editor.CurrentDevice = device;
    editor.Key = key.get();
    editor.OnSaveData = [&saves](TfmUser *) { return ++saves > 0; };
    editor.show();
    ASSERT_TRUE(WaitFor([&] { return editor.isVisible(); }));
    if (c.Cleared)
      for (QDateEdit *picker : {Find<QDateEdit>(editor.Person(), "edStart"), Find<QDateEdit>(editor.Person(), "edExpire")}) picker->setDate(picker->minimumDate());
    if (c.Saves == 0) Expect(true);
    if (!c.Dated) Screenshot(&editor, QStringLiteral("keyeditor_key_without_dates.png"));
    editor.PressSave();
    EXPECT_EQ(saves, c.Saves);
    if (c.Saves == 0) {
      EXPECT_EQ(LastText(), QString::fromUtf8("Срок действия ключа не может быть пустым!"));
      editor.reject();
    } else {
      EXPECT_EQ(editor.result(), QDialog::Accepted);
      EXPECT_EQ(key->Start() == 0, !c.Dated);
    }
  }
}

// "Окна времени  ..." opens the terminal's time-window list.
TEST_F(KeyEditor, TheAccessTabOpensTheTimeWindowList) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsUsersMain");
  bool seen = false;
  ExpectWindow<TfrmGroups>([](TfrmGroups *g) { g->PressClose(); }, &seen);
  C<QPushButton>("btAccess")->click();
  EXPECT_TRUE(seen);
}

// The time-window list opened from the access tab works through the page's runner, over the list:
// while its read from the terminal runs, the page is busy, so what would use or rebind its device
// waits; closed, the page's work covers the page again.
TEST_F(KeyEditor, TimeWindowListExchangesKeepThePageBusy) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsUsersMain");
  QWidget *const host = Page->Runner().Host();
  bool busyOverList = false;
  ExpectWindow<TfrmGroups>([&](TfrmGroups *g) {
    gxgui::TFreezeProbe probe;
    // Every answer waits until a tick lets it go: the read runs on the worker.
    probe.FOnTick = [&] {
      QWidget *covered = Page->Runner().Host();
      if (Page->Busy() && covered && covered->window() == g) busyOverList = true;
      Emu->ReleaseHolds();
    };
    HoldEverything(gxgui::cHoldMs);
    g->ChooseReadFromDevice();
    Emu->ClearFaults();
    EXPECT_EQ(Emu->UnreleasedHolds(), 0);
    g->PressClose();
  });
  C<QPushButton>("btAccess")->click();
  EXPECT_TRUE(busyOverList);
  EXPECT_FALSE(Page->Busy());
  EXPECT_EQ(Page->Runner().Host(), host);
}

// The time-window list holds the terminal it works on: with every other holder gone (a list reload
// or a removal let it go), its read from the terminal runs on a live device, which goes with the
// list.
TEST_F(KeyEditor, TheTimeWindowListHoldsItsDevice) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(Device->Connect(false, true)) << Device->LastError().Msg.toStdString();
  ASSERT_NO_FATAL_FAILURE(PrepareWindows());
  const QPointer<TBIODevice> held(Device.get());
  auto list = std::make_unique<TfrmGroups>();
  list->SetDevice(Device);
  list->show();
  // The table forgets what the terminal has in window 2.
  Device->SheduleCash()->SaveShedule(2, cAlways, QString::fromUtf8("Другое"), false);
  Device.reset();
  ASSERT_FALSE(held.isNull());
  list->ChooseReadFromDevice();
  ASSERT_GE(list->LineCount(), 2);
  EXPECT_TRUE(list->LineText(1).contains(cWorkdays)) << list->LineText(1).toStdString();
  list.reset();
  EXPECT_TRUE(held.isNull());
}

// The checks before saving, one refusal each, on a terminal model object with its own key cache
// (nothing here talks to the terminal): the message, and no save.
TEST_F(KeyEditor, ChecksBeforeSavingRefuseAndSaveNothing) {
  struct TCase {
    const char *Name;
    std::function<void(TfmUser *)> Prepare;
    QString Message;
  };
  const QDate today = Today();
  const std::vector<TCase> cases = {
      {"ID 0", [](TfmUser *e) { Find<QLineEdit>(e->Person(), "edID")->setText("0"); }, QString::fromUtf8("Некорректный номер идентификатора")},
      {"no ID", [](TfmUser *e) { Find<QLineEdit>(e->Person(), "edID")->clear(); }, QString::fromUtf8("Некорректный номер идентификатора")},
      {"ID beyond 32 bits", [](TfmUser *e) { Find<QLineEdit>(e->Person(), "edID")->setText("2147483648"); },
       QString::fromUtf8("Некорректный номер идентификатора")},
      {"the enrolment user's ID", [](TfmUser *e) { Find<QLineEdit>(e->Person(), "edID")->setText("2147483647"); },
       QString::fromUtf8("Некорректный номер идентификатора")},
      {"ID in use", [](TfmUser *e) { Find<QLineEdit>(e->Person(), "edID")->setText("7"); },
       QString::fromUtf8("ID: \"7\" используется в ключе: \"Сидоров\"")},
      {"no name", [](TfmUser *e) { Find<QLineEdit>(e->Person(), "edUserName")->setText("  "); }, QString::fromUtf8("Не заполнено имя сотрудника")},
      {"no type", [](TfmUser *e) { Find<QComboBox>(e->Access(), "cmbIdentType")->setCurrentIndex(-1); },
       QString::fromUtf8("Не задан тип идентификатора (палец, карта, пароль)")},
      {"empty password",
       [](TfmUser *e) {
         ChooseType(e, 131);
         Find<QLineEdit>(e->Access(), "edPin")->clear();
       },
       QString::fromUtf8("Пустой пароль")},
      {"empty card", [](TfmUser *e) { Find<QLineEdit>(e->Access(), "edCard")->clear(); }, QString::fromUtf8("Пустой номер карты")},
      {"ten-digit card", [](TfmUser *e) { Find<QLineEdit>(e->Access(), "edCard")->setText("1234567890"); }, QString::fromUtf8("Некорректный номер карты!")},
      {"no start", [](TfmUser *e) { Find<QDateEdit>(e->Person(), "edStart")->setDate(Find<QDateEdit>(e->Person(), "edStart")->minimumDate()); },
       QString::fromUtf8("Срок действия ключа не может быть пустым!")},
      {"end before start, both past",
       [today](TfmUser *e) {
         Find<QDateEdit>(e->Person(), "edStart")->setDate(today.addDays(-2));
         Find<QDateEdit>(e->Person(), "edExpire")->setDate(today.addDays(-3));
       },
       QString::fromUtf8("Дата окончания срока действия ключа не может быть меньше даты начала действия!")},
      {"end before start, end to come",
       [today](TfmUser *e) {
         Find<QDateEdit>(e->Person(), "edStart")->setDate(today.addDays(5));
         Find<QDateEdit>(e->Person(), "edExpire")->setDate(today.addDays(4));
       },
       QString::fromUtf8("Дата начала не может быть больше даты окончания срока действия ключа!")},
      {"finger without template", [](TfmUser *e) { ChooseType(e, 129); },
       QString::fromUtf8("Отсутствует шаблон отпечатка пальца!")},
      {"password in use",
       [](TfmUser *e) {
         ChooseType(e, 131);
         Find<QLineEdit>(e->Access(), "edPin")->setText("4321");
       },
       QString::fromUtf8("Пароль 4321 уже используется!")},
      {"card of a card key, for a card+password key",
       [](TfmUser *e) {
         ChooseType(e, 139);
         Find<QLineEdit>(e->Access(), "edPin")->setText("1");
         e->Key->SetCodeCard("777");
         const QSignalBlocker block(Find<QLineEdit>(e->Access(), "edCard"));
         Find<QLineEdit>(e->Access(), "edCard")->setText("777");
       },
       QString::fromUtf8("Карта с номером 777 уже зарегистрирована!")},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TZKDeviceF22> device = OfflineDevice();
    ASSERT_NO_FATAL_FAILURE(AddCachedKey(*device, 7, QString::fromUtf8("Сидоров"), 131, "4321", ""));
    ASSERT_NO_FATAL_FAILURE(AddCachedKey(*device, 8, "Card", 132, "", "777"));
    std::unique_ptr<TBIOKey> key = ValidNewKey(*device);
    TfmUser editor(nullptr, true, Clock);
    int saves = 0;
    OpenNewKey(editor, device.get(), key.get(), &saves);
    ASSERT_EQ(Find<QLineEdit>(editor.Person(), "edID")->text(), "2");
    Find<QLineEdit>(editor.Access(), "edCard")->setText("555");
    Find<QLineEdit>(editor.Person(), "edUserName")->setText("Name");
    c.Prepare(&editor);
    Expect(true);
    editor.PressSave();
    EXPECT_EQ(LastText(), c.Message);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(editor.isVisible());
    editor.hide();
    device->KeysCash()->Clear(false);
  }
}

// The exact limits that pass: ID 1, a start equal to the end, a nine-digit card.
TEST_F(KeyEditor, TheLowestIDAndEqualDatesPass) {
  std::unique_ptr<TZKDeviceF22> device = OfflineDevice();
  std::unique_ptr<TBIOKey> key = device->CreateNewKey();
  key->SetEnabled(1);
  key->SetShedule(0, cAlways);
  TfmUser editor(nullptr, true, Clock);
  int saves = 0;
  OpenNewKey(editor, device.get(), key.get(), &saves);
  Find<QLineEdit>(editor.Person(), "edID")->setText("1");
  Find<QLineEdit>(editor.Access(), "edCard")->setText("123456789");
  Find<QDateEdit>(editor.Person(), "edStart")->setDate(Today());
  Find<QDateEdit>(editor.Person(), "edExpire")->setDate(Today());
  editor.PressSave();
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(editor.result(), QDialog::Accepted);
  EXPECT_EQ(key->ID(), 1);
  EXPECT_EQ(key->CodeCard(), "123456789");
  EXPECT_EQ(key->GetShedule(0), cAlways);
}

// A card number that another card key holds is refused as it is typed, and the typing undone.
TEST_F(KeyEditor, ATypedCardOfAnotherKeyIsUndone) {
  std::unique_ptr<TZKDeviceF22> device = OfflineDevice();
  ASSERT_NO_FATAL_FAILURE(AddCachedKey(*device, 8, "Card", 132, "", "777"));
  std::unique_ptr<TBIOKey> key = device->CreateNewKey();
  TfmUser editor(nullptr, true, Clock);
  int saves = 0;
  OpenNewKey(editor, device.get(), key.get(), &saves);
  Find<QLineEdit>(editor.Access(), "edCard")->insert("77");
  EXPECT_EQ(key->CodeCard(), "77");
  Expect(true);
  Find<QLineEdit>(editor.Access(), "edCard")->insert("7");
  EXPECT_EQ(LastText(), QString::fromUtf8("Карта с номером 777 уже зарегистрирована!"));
  // The typing is undone, and the key holds what the field shows.
  EXPECT_NE(Find<QLineEdit>(editor.Access(), "edCard")->text(), "777");
  EXPECT_EQ(key->CodeCard(), Find<QLineEdit>(editor.Access(), "edCard")->text());
  editor.hide();
}

// Key 214748364 is a key like any other: changed and saved in the editor on the standalone route
// it stays on the terminal with its card, and nothing is deleted there (no enrolment made the
// temporary user, whose number is 2147483647).
TEST_F(KeyEditor, AKeyWithTheNineDigitNumberIsKeptAfterItsSave) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  zkemu::TUser user;
  user.Uid = 7;
  user.UserId = "214748364";
  user.Name = "Nine";
  user.Card = 4242;
  Emu->Terminal().AddUser(user);
  Emu->Terminal().SetVerifyMode(7, 132);
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  ASSERT_TRUE(Row(214748364));
  List()->setCurrentItem(Row(214748364));
  // Opened and closed: the page stops what the editor may have left running.
  ExpectWindow<TfmUser>([&](TfmUser *e) { e->reject(); });
  Click("btChangeKey");
  // Saved renamed, as the editor hands it to the page.
  std::unique_ptr<TBIOKey> key = Device->KeysCash()->GetValue(214748364);
  ASSERT_TRUE(key);
  key->SetOwner(QStringLiteral("Renamed"));
  TfmUser editor(Page.get(), true, Clock);
  editor.SetFormMode(fmEdit);
  editor.CurrentDevice = Device.get();
  editor.Key = key.get();
  ASSERT_TRUE(Access()->SaveUserKey(&editor));
  const std::optional<zkemu::TUser> kept = Emu->Terminal().FindUser("214748364");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Name, "Renamed");
  EXPECT_EQ(kept->Card, 4242u);
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_DELETE_USER), 0);
  EXPECT_EQ(Emu->Terminal().Users().size(), 1u);
}

// The editor's exchanges go through the page's runner, over the editor: while one runs (the
// finger template read when a key is opened), the page is busy, so what would use or rebind its
// device (the device server's events among it) waits; closed, the page's work covers the page again.
TEST_F(KeyEditor, EditorExchangesKeepThePageBusy) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithUser(7, "Finger", "", 129));
  List()->setCurrentItem(Row(7));
  QWidget *const host = Page->Runner().Host();
  bool busyOverEditor = false;
  // The access tab reads the key's missing templates itself before the editor opens: what was
  // held until the editor's work began is not the editor's.
  int unreleasedBefore = 0;
  gxgui::TFreezeProbe probe;
  // Every answer waits until a tick lets it go: the read runs on the worker.
  probe.FOnTick = [&] {
    QWidget *covered = Page->Runner().Host();
    if (Page->Busy() && covered && covered->window()->inherits("TfmUser") && !busyOverEditor) {
      busyOverEditor = true;
      unreleasedBefore = Emu->UnreleasedHolds();
    }
    Emu->ReleaseHolds();
  };
  ExpectWindow<TfmUser>([&](TfmUser *e) {
    Emu->ClearFaults();
    EXPECT_TRUE(Find<QPlainTextEdit>(e->Enrol(), "memKS")->toPlainText().isEmpty());
    e->reject();
  });
  HoldEverything(gxgui::cHoldMs);
  Click("btChangeKey");
  Emu->ClearFaults();
  EXPECT_TRUE(busyOverEditor);
  // The access tab's read and the editor's.
  EXPECT_GE(Emu->Holds(), 2);
  EXPECT_EQ(Emu->UnreleasedHolds(), unreleasedBefore);
  EXPECT_FALSE(Page->Busy());
  EXPECT_EQ(Page->Runner().Host(), host);
}

// A key's templates the cache lacks are read from the terminal before the editor opens, and every
// key's before the access configuration goes to a file: on the page's worker, under its overlay,
// whose Cancel ends the read at once (the driver says so, no wait ran out). A cancelled read opens
// no editor and writes no file, and the tab works on: the editor then opens with the template.
TEST_F(KeyEditor, TheTemplateReadsBeforeTheEditorAndTheExportAreCancellable) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithUser(7, "Finger", "", 129));
  // The keys were just read: the export does not offer to synchronise them first.
  Device->SetDataSetIsSynchronized(true);
  ShowTab("tsUsersMain");
  // A template the terminal has and the cache has not.
  Emu->Terminal().AddTemplate({7, 0, 1, std::string(480, '\x5A')});
  // The page's background reads after the connection (door state and the like, on a connection
  // of their own) are over: what the terminal keeps below is what the tab asked for.
  ASSERT_TRUE(WaitFor([&] { return Page->AsyncPending() == 0; }, 20000));
  // A key selected shows what the cache holds: the terminal is not asked.
  const int holds = Emu->Holds();
  HoldEverything(gxgui::cHoldMs);
  List()->setCurrentItem(Row(7));
  Emu->ClearFaults();
  Emu->ReleaseHolds();
  EXPECT_EQ(Emu->Holds(), holds);
  const QString file = FDir.path() + QStringLiteral("/export.conf");
  struct TCase {
    const char *Name;
    std::function<void()> Run;
    const char *Shot;
  };
  const TCase cases[] = {{"the key editor",
                          [&] {
                            List()->setCurrentItem(Row(7));
                            Click("btChangeKey");
                          },
                          "devicepage_access_key_read_busy.png"},
                         {"the export",
                          [&] {
                            Expect(true, file);
                            Expect(true); // the export was stopped: no file
                            Click("AdvGlowButton1");
                          },
                          "devicepage_access_export_busy.png"}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(WaitFor([&] { return Page->AsyncPending() == 0; }, 20000));
    const int unreleasedBefore = Emu->UnreleasedHolds();
    // Long enough that only a cancel that never came lets one run out, on a busy machine too.
    HoldEverything(gxgui::cHoldMs);
    gxgui::TLogCapture log;
    bool cancelled = false;
    gxgui::TFreezeProbe probe;
    // Pressed from a tick while the terminal keeps the answer: only a window that turns its events
    // during the read gets there before the hold runs out.
    probe.FOnTick = [&] {
      if (TBlurProgress *o = Page->Runner().Overlay(); o && !cancelled && o->CancelButton()->isVisible()) {
        cancelled = true;
        Screenshot(Page.get(), QString::fromLatin1(c.Shot));
        o->CancelButton()->click();
      }
    };
    const qsizetype asked = FAsked.size();
    c.Run();
    const int unreleased = Emu->UnreleasedHolds() - unreleasedBefore;
    Emu->ClearFaults();
    Emu->ReleaseHolds();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(unreleased, 0);
    EXPECT_FALSE(Page->Busy());
    EXPECT_TRUE(WaitFor([&] { return log.Any(QStringLiteral(": cancelled")); })) << log.Lines().join('|').toStdString();
    EXPECT_FALSE(log.Any(QStringLiteral("no answer within"))) << log.Lines().join('|').toStdString();
    // Nothing said beyond the file box but what was stopped: no success.
    EXPECT_LE(FAsked.size(), asked + 2) << LastText().toStdString();
    for (qsizetype i = asked; i < FAsked.size(); ++i)
      EXPECT_FALSE(FAsked[i].Text.contains(QString::fromUtf8("успешно"))) << FAsked[i].Text.toStdString();
    if (FAsked.size() == asked + 2) {
      EXPECT_TRUE(FAsked.last().Text.startsWith(QString::fromUtf8("Экспорт прерван"))) << LastText().toStdString();
    }
  }
  EXPECT_TRUE(FShown.isEmpty()) << FShown.join(',').toStdString();
  EXPECT_FALSE(QFile::exists(file));
  bool seen = false;
  ExpectWindow<TfmUser>([&](TfmUser *e) {
    EXPECT_FALSE(Find<QPlainTextEdit>(e->Enrol(), "memKS")->toPlainText().isEmpty());
    e->reject();
  }, &seen);
  List()->setCurrentItem(Row(7));
  Click("btChangeKey");
  EXPECT_TRUE(seen);
}

// On the push route an editor opened on key 214748364 and closed sends the terminal nothing that
// names the key: it keeps its user and card.
TEST_F(KeyEditor, PushEditorClosedWithoutEnrolmentSendsNothingNamingTheKey) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXKEYED00002", 15, "VeskGX SF10T"));
  pushemu::TPushTerminalEmulator &terminal = *FTerminals.back();
  pushemu::TPushUser u;
  u.Pin = "214748364";
  u.Name = "Nine";
  u.Card = "4242";
  u.Verify = "4";
  terminal.AddUser(u, true);
  ASSERT_TRUE(WaitFor([&] { return terminal.PendingUploads() == 0; }));
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  ASSERT_TRUE(Row(214748364));
  List()->setCurrentItem(Row(214748364));
  // Lines that name the key (PIN=214748364 and no further digit).
  const auto naming = [&] {
    int n = 0;
    for (const pushemu::TCommandRecord &c : terminal.Commands()) {
      const std::string &t = c.Text;
      for (size_t p = t.find("=214748364"); p != std::string::npos; p = t.find("=214748364", p + 1))
        if (p + 10 == t.size() || !std::isdigit(static_cast<unsigned char>(t[p + 10]))) ++n;
    }
    return n;
  };
  ExpectWindow<TfmUser>([&](TfmUser *e) { e->reject(); });
  Click("btChangeKey");
  // Whatever the page sent on closing has reached the terminal by its next polls.
  ASSERT_TRUE(WaitFor([&] { return terminal.Counters().Requests > 0; }));
  const int64_t polls = terminal.Counters().Requests;
  ASSERT_TRUE(WaitFor([&] { return terminal.Counters().Requests >= polls + 3; }));
  EXPECT_EQ(naming(), 0);
  const std::optional<pushemu::TPushUser> kept = terminal.FindUser("214748364");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Card, "4242");
}

// Each kind of template a type needs is looked for in its own field: a type that needs a finger,
// a face or a palm saves with that template alone, and is refused without it whatever else the key
// holds (on a model that offers faces, and on one that offers palms).
TEST_F(KeyEditor, EachBiometricTypeNeedsItsOwnTemplate) {
  enum { cFinger = 1, cFace = 2, cPalm = 4 };
  struct TCase {
    const char *Model;
    int Code;
    int Templates;
    QString Message; // empty: saved
  } cases[] = {
      {"SB101TC", 143, cFace, {}},
      {"SB101TC", 143, cFinger | cPalm, QString::fromUtf8("Отсутствует шаблон лица!")},
      {"SB101TC", 129, cFinger, {}},
      {"SB101TC", 129, cFace | cPalm, QString::fromUtf8("Отсутствует шаблон отпечатка пальца!")},
      {"SB101TC", 144, cFace | cFinger, {}},
      {"SB101TC", 144, cFinger, QString::fromUtf8("Отсутствует шаблон лица!")},
      {"SB101TC", 144, cFace, QString::fromUtf8("Отсутствует шаблон отпечатка пальца!")},
      {"PA10", 153, cPalm, {}},
      {"PA10", 153, cFinger | cFace, QString::fromUtf8("Отсутствует шаблон ладони!")},
      {"PA10", 156, cPalm | cFinger, {}},
      {"PA10", 156, cPalm, QString::fromUtf8("Отсутствует шаблон отпечатка пальца!")},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Model) + " " + std::to_string(c.Code) + " " + std::to_string(c.Templates));
    std::unique_ptr<TZKDevice> device;
    if (QLatin1String(c.Model) == QLatin1String("PA10"))
      device = std::make_unique<TZKDevicePA10>();
    else
      device = std::make_unique<TZKDeviceSB101TC>();
    PrepareDevice(*device);
    device->SheduleCash()->InitShedules();
    std::unique_ptr<TBIOKey> key = ValidNewKey(*device);
    if (c.Templates & cFinger) key->SetFinger(QStringLiteral("FINGER"));
    if (c.Templates & cFace) key->SetFace(QStringLiteral("FACE"));
    if (c.Templates & cPalm) key->SetPalm(QStringLiteral("PALM"));
    TfmUser editor(nullptr, true, Clock);
    int saves = 0;
    OpenNewKey(editor, device.get(), key.get(), &saves);
    Find<QLineEdit>(editor.Person(), "edUserName")->setText(QStringLiteral("Name"));
    ASSERT_NO_FATAL_FAILURE(ChooseType(&editor, c.Code));
    if (!c.Message.isEmpty()) Expect(true);
    editor.PressSave();
    if (c.Message.isEmpty()) {
      EXPECT_EQ(saves, 1);
      EXPECT_EQ(editor.result(), QDialog::Accepted);
      EXPECT_EQ(key->AccessCombination(), c.Code);
    } else {
      EXPECT_EQ(LastText(), c.Message);
      EXPECT_EQ(saves, 0);
      EXPECT_TRUE(editor.isVisible());
    }
    editor.hide();
    device->KeysCash()->Clear(false);
  }
}

// The QR types (158 to 162) have their own checks: an empty or too long number is a QR code's, and
// a number is in use when another key holds it with any QR type, 158 to 162, and only then.
TEST_F(KeyEditor, QRTypesCheckTheirNumberAmongTheQRKeys) {
  struct TCase {
    const char *Name;
    int Code;
    QString Number;
    int OtherCode; // another key (ID 8) holds number 777 with this type; 0: none
    QString Message; // empty: saved
  } cases[] = {
      {"empty", 158, QString(), 0, QString::fromUtf8("Пустой QR-код")},
      {"ten digits", 158, QStringLiteral("1234567890"), 0, QString::fromUtf8("Некорректный QR-код!")},
      {"in use as QR", 158, QStringLiteral("777"), 158, QString::fromUtf8("QR-код с номером 777 уже зарегистрирован!")},
      {"in use as QR + palm", 160, QStringLiteral("777"), 162, QString::fromUtf8("QR-код с номером 777 уже зарегистрирован!")},
      {"QR + palm in use as QR", 162, QStringLiteral("777"), 158, QString::fromUtf8("QR-код с номером 777 уже зарегистрирован!")},
      {"a card's number", 158, QStringLiteral("777"), 132, {}},
      {"a face key's", 158, QStringLiteral("777"), 143, {}},
      {"free", 162, QStringLiteral("778"), 162, {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    auto device = std::make_unique<TZKDeviceSF6P>();
    PrepareDevice(*device);
    device->SheduleCash()->InitShedules();
    if (c.OtherCode) {
      ASSERT_NO_FATAL_FAILURE(AddCachedKey(*device, 8, "Other", c.OtherCode, "", "777"));
    }
    std::unique_ptr<TBIOKey> key = ValidNewKey(*device);
    key->SetPalm(QStringLiteral("PALM"));
    TfmUser editor(nullptr, true, Clock);
    int saves = 0;
    OpenNewKey(editor, device.get(), key.get(), &saves);
    Find<QLineEdit>(editor.Person(), "edUserName")->setText(QStringLiteral("Name"));
    ASSERT_NO_FATAL_FAILURE(ChooseType(&editor, c.Code));
    if (Find<QLineEdit>(editor.Access(), "edPin")->isEnabled()) Find<QLineEdit>(editor.Access(), "edPin")->setText(QStringLiteral("1234"));
    {
      // As a number that was there already: the check as it is typed is not the one under test.
      key->SetCodeCard(c.Number);
      const QSignalBlocker block(Find<QLineEdit>(editor.Access(), "edCard"));
      Find<QLineEdit>(editor.Access(), "edCard")->setText(c.Number);
    }
    if (!c.Message.isEmpty()) Expect(true);
    editor.PressSave();
    if (c.Message.isEmpty()) {
      EXPECT_EQ(saves, 1);
      EXPECT_EQ(key->CodeCard(), c.Number);
    } else {
      EXPECT_EQ(LastText(), c.Message);
      EXPECT_EQ(saves, 0);
    }
    editor.hide();
    device->KeysCash()->Clear(false);
  }
}
