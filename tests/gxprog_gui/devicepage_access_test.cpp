// The access and service tabs against the emulated terminal: the key list, searching, and what
// mass deletion, mass editing and the reset report when the terminal refuses part of the work.
#include "devicepage_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include "uKeyEditor.h"
#include "uUserPerson.h"
#include "inifile.h"
#include "uGXProgSettings.h"
#include "uChecksums.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

class AccessTab : public DevicePage {
protected:
  // Every listed key selected, "Активный" clicked once in the mass editor (to aActive) and saved.
  void MassEditActive(bool aActive) {
    SelectAll();
    Expect(true); // "Выделено несколько ключей..."
    Click("btChangeKey");
    C<QCheckBox>("chbUserActiv")->click();
    ASSERT_EQ(C<QCheckBox>("chbUserActiv")->isChecked(), aActive);
    Expect(true); // "Применить сделанные изменения ...?"
    Expect(true); // the result
    Click("btnSaveMultiEdit");
    EXPECT_EQ(LastText(), QString::fromUtf8("Ключи успешно изменены!"));
  }

  // A connected F22 whose terminal holds users 1..aCount ("Сотрудник N"), read into the list.
  void ConnectWithKeys(int aCount) {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    AddKeyUsers(aCount);
    ASSERT_TRUE(BindAndConnect());
    Click("btReadKeyFull");
    ASSERT_EQ(List()->topLevelItemCount(), aCount);
  }

  // A connected F22 whose terminal holds one card key (number aId, UID 1), read into the list and
  // focused.
  void ConnectWithCardKey(const char *aId, const char *aName, uint32_t aCard) {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    zkemu::TUser u;
    u.Uid = 1;
    u.UserId = aId;
    u.Name = aName;
    u.Card = aCard;
    Emu->Terminal().AddUser(u);
    Emu->Terminal().SetVerifyMode(1, 132);
    ASSERT_TRUE(BindAndConnect());
    Click("btReadKeyFull");
    ASSERT_EQ(List()->topLevelItemCount(), 1);
    List()->setCurrentItem(List()->topLevelItem(0));
  }

  // Keys 1 and 2 on the terminal and in the list, and key 5 ("Gone") in the cache and the list only,
  // as a key deleted at the terminal since the read.
  void ConnectWithKeysAndOneGone() {
    ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(2));
    std::unique_ptr<TBIOKey> gone = Device->KeysCash()->GetValue(2, false);
    gone->SetID(5);
    gone->SetOwner(QStringLiteral("Gone"));
    Device->KeysCash()->SetValue(5, gone.get());
    emit C<QComboBox>("cmbKeyTypeFilter")->activated(0);
    ASSERT_EQ(List()->topLevelItemCount(), 3);
  }

  QTreeWidget *List() { return C<QTreeWidget>("lstViewKey"); }

  // As the installer does it: the first row clicked, then Ctrl+A.
  void SelectAll() {
    List()->setCurrentItem(List()->topLevelItem(0));
    List()->selectAll();
  }

  // One refusal of aCommand by the terminal.
  // The terminal refuses the next command aCommand and does nothing of it.
  void RefuseOnce(uint16_t aCommand) { Emu->SetFault(aCommand, {zkemu::TFault::Refuse, 0, true}); }
};

} // namespace

TEST_F(AccessTab, ListsTheKeysPaddedAndSearchesThem) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(3));
  EXPECT_EQ(List()->topLevelItem(0)->text(0), "0001 Key1");
  EXPECT_EQ(List()->topLevelItem(2)->text(0), "0003 Key3");
  EXPECT_EQ(C<QLabel>("lbCount")->text(), QString::fromUtf8("Всего: 3"));
  auto *id = C<QLineEdit>("edKeyID");
  id->setText("2");
  emit id->textEdited("2");
  ASSERT_EQ(List()->selectedItems().size(), 1);
  EXPECT_EQ(List()->selectedItems().first()->text(0), "0002 Key2");
  id->setText("abc");
  emit id->textEdited("abc");
  EXPECT_TRUE(List()->selectedItems().isEmpty());
  auto *name = C<QLineEdit>("edKeyName");
  name->setText("kEY3");
  emit name->textEdited("kEY3");
  ASSERT_EQ(List()->selectedItems().size(), 1);
  EXPECT_EQ(List()->selectedItems().first()->text(0), "0003 Key3");
}

// The type filter lists the keys of its identification type alone ("Комби": those of none of the
// five); a search typed before a read selects its key again in the list read; a double click opens
// the editor on the key clicked.
TEST_F(AccessTab, TheTypeFilterASearchAfterAReadAndADoubleClick) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  AddKeyUsers(4);
  Emu->Terminal().SetVerifyMode(1, 132); // card
  Emu->Terminal().SetVerifyMode(2, 131); // password
  Emu->Terminal().SetVerifyMode(3, 139); // card and password
  Emu->Terminal().SetVerifyMode(4, 132);
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  ASSERT_EQ(List()->topLevelItemCount(), 4);
  auto *filter = C<QComboBox>("cmbKeyTypeFilter");
  const auto shown = [this] {
    QStringList r;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) r << List()->topLevelItem(i)->text(0).left(4);
    return r.join(QLatin1Char(' '));
  };
  struct TCase {
    int Filter;
    const char *Shown;
  };
  for (const TCase &c : {TCase{2, "0001 0004"}, TCase{3, "0002"}, TCase{6, "0003"}, TCase{1, ""}, TCase{0, "0001 0002 0003 0004"}}) {
    filter->setCurrentIndex(c.Filter);
    emit filter->activated(c.Filter);
    EXPECT_EQ(shown(), QString::fromLatin1(c.Shown)) << c.Filter;
    EXPECT_EQ(C<QLabel>("lbCount")->text(), QString::fromUtf8("Всего: %1").arg(List()->topLevelItemCount())) << c.Filter;
    // An empty list keeps its filter to be changed back, and the keys the cache holds to be deleted.
    EXPECT_TRUE(filter->isEnabled()) << c.Filter;
    EXPECT_TRUE(C<QWidget>("btDeleteAllUsers")->isEnabled()) << c.Filter;
    EXPECT_EQ(C<QWidget>("edKeyName")->isEnabled(), c.Shown[0] != 0) << c.Filter;
  }

  auto *name = C<QLineEdit>("edKeyName");
  name->setText("key3");
  emit name->textEdited("key3");
  List()->clearSelection();
  Click("btReadKeyFull");
  ASSERT_EQ(List()->selectedItems().size(), 1);
  EXPECT_EQ(List()->selectedItems().first()->text(0), "0003 Key3");

  List()->clearSelection();
  List()->setCurrentItem(List()->topLevelItem(1));
  QString opened;
  ExpectWindow<TfmUser>([&opened](TfmUser *e) {
    opened = Find<QLineEdit>(e->Person(), QStringLiteral("edID"))->text();
    e->reject();
  });
  emit List()->itemDoubleClicked(List()->topLevelItem(1), 0);
  EXPECT_EQ(opened, "2");
}

// A mass deletion that the terminal refuses for one key says so, and keeps that key's row.
TEST_F(AccessTab, MassDeleteReportsTheKeysThatWereNotDeleted) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(3));
  SelectAll();
  RefuseOnce(zkemu::CMD_DELETE_USER);
  Expect(true); // "Удалить выделенные ключи?"
  Expect(true); // the result
  Click("btDeleteKey");
  EXPECT_EQ(LastText(), QString::fromUtf8("Не удалось удалить 1 из 3 ключей.\r\nНе удалены ключи ID: 3"));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  EXPECT_EQ(List()->topLevelItem(0)->text(0), "0003 Key3");
}

TEST_F(AccessTab, MassDeleteWithoutRefusalReportsSuccess) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(2));
  SelectAll();
  Expect(true);
  Expect(true);
  Click("btDeleteKey");
  EXPECT_EQ(LastText(), QString::fromUtf8("Ключи успешно удалены!"));
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_TRUE(Emu->Terminal().Users().empty());
}

// The standalone terminal's public protocol carries no validity dates, so it takes none of the
// three changed keys: the page says which, instead of reporting success.
TEST_F(AccessTab, MassEditReportsTheKeysThatWereNotChanged) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(3));
  SelectAll();
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  EXPECT_FALSE(C<QWidget>("btnSaveMultiEdit")->isHidden());
  C<QDateEdit>("dtExpire")->setDate(Today().addDays(10));
  C<QCheckBox>("chbUserActiv")->click(); // as the installer unticks it
  // The terminal refuses the first user row it is given: that key alone stays as it was.
  RefuseOnce(zkemu::CMD_USER_WRQ);
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(true); // the result
  Click("btnSaveMultiEdit");
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Не удалось изменить 1 из 3 ключей.\r\nНе изменены ключи ID: 1\r\n\r\n")))
      << LastText().toStdString();
  EXPECT_TRUE(LastText().contains(QString::fromUtf8("Не записаны значения ключей ID: 2, 3\r\n")));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
  EXPECT_EQ(List()->topLevelItem(0)->text(2), QString::fromUtf8("Да"));
  for (int i = 1; i < 3; ++i) EXPECT_EQ(List()->topLevelItem(i)->text(2), QString::fromUtf8("Нет"));
  EXPECT_TRUE(C<QWidget>("btnSaveMultiEdit")->isHidden());
}

// The standalone route has no place for validity dates: the keys are written without them, and
// the result warns which keys now have no time limit on the terminal.
TEST_F(AccessTab, MassEditNamesTheKeysWhoseDatesWereLeftOut) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(2));
  SelectAll();
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  C<QDateEdit>("dtExpire")->setDate(Today().addDays(10));
  C<QCheckBox>("chbUserActiv")->click(); // as the installer unticks it
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(true); // the result
  Click("btnSaveMultiEdit");
  const QString text = LastText();
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Ключи успешно изменены!\r\n\r\nКлючи записаны в прибор не полностью.\r\n"
                                                "Не записаны значения ключей ID: 1, 2\r\n")))
      << text.toStdString();
  for (int id : {1, 2})
    EXPECT_TRUE(text.contains(QString::fromUtf8("Ключ ID %1: Срок действия ключа").arg(id))) << id;
  EXPECT_EQ(text.count(QString::fromUtf8("в приборе ключ действует без ограничения срока")), 2);
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtWarning);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(List()->topLevelItem(i)->text(2), QString::fromUtf8("Нет"));
}

// The mass editor offers the latest end date of the selected keys, and never one before today.
TEST_F(AccessTab, MassEditOffersTheLatestEndDate) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(3));
  const QDate today = Today();
  struct TCase {
    int Ends[3]; // days from today
    int Offered;
  };
  for (const TCase &c : {TCase{{100, 400, 30}, 400}, TCase{{400, 30, 100}, 400}, TCase{{-10, 5, -300}, 5},
                         TCase{{-10, -300, -1}, 0}}) {
    // The keys' end dates as the cache keeps them.
    for (int id = 1; id <= 3; ++id) {
      TBIOKeyRecPac p = Device->KeysCash()->GetValuePac(id);
      p.EndTime = uint16_t(QDate(1970, 1, 1).daysTo(today.addDays(c.Ends[id - 1])));
      Device->KeysCash()->SetValuePac(id, p);
    }
    SelectAll();
    Expect(true); // "Выделено несколько ключей..."
    Click("btChangeKey");
    auto *date = C<QDateEdit>("dtExpire");
    EXPECT_FALSE(date->isHidden());
    EXPECT_EQ(date->date(), today.addDays(c.Offered)) << c.Ends[0] << " " << c.Ends[1] << " " << c.Ends[2];
    Click("btnCancelMultiEdit");
    ASSERT_TRUE(C<QWidget>("btnSaveMultiEdit")->isHidden());
  }
}

TEST_F(AccessTab, ResetReportsAFailureAndKeepsTheCache) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(2));
  RefuseOnce(zkemu::CMD_CLEAR_DATA);
  Expect(true); // "Из прибора будут удалены все данные ..."
  Expect(true);
  Click("btnResetDevice");
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Не удалось сбросить настройки прибора")));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
  EXPECT_EQ(List()->topLevelItemCount(), 2);
  Expect(true);
  Expect(true);
  Click("btnResetDevice");
  EXPECT_EQ(LastText(), QString::fromUtf8("Настройки прибора успешно сброшены!"));
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_TRUE(Emu->Terminal().Users().empty());
}

// A mass edit the terminal refuses: read back, a key it holds as before is named as not changed,
// one it does not hold at all (deleted there since the read) as missing, and its row goes.
TEST_F(AccessTab, AMassEditTheTerminalRefusedNamesTheKeysUnchangedAndMissing) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeysAndOneGone());
  List()->setCurrentItem(List()->topLevelItem(1));
  List()->topLevelItem(2)->setSelected(true);
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  C<QCheckBox>("chbUserActiv")->click();
  Emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Refuse, 0, false});
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(true); // the result
  Click("btnSaveMultiEdit");
  Emu->ClearFaults();
  EXPECT_EQ(LastText(), QString::fromUtf8("Не удалось изменить 2 из 2 ключей.\r\nНе изменены ключи ID: 2\r\nВ приборе нет "
                                          "ключей ID: 5"));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
  ASSERT_EQ(List()->topLevelItemCount(), 2);
  EXPECT_EQ(List()->topLevelItem(1)->text(0), "0002 Key2");
  EXPECT_EQ(List()->topLevelItem(1)->text(2), QString::fromUtf8("Да"));
  EXPECT_FALSE(Device->KeysCash()->Contains(5));
}

// An edited key the terminal refused: read back, it is as it was (the row keeps it), or not on the
// terminal at all (deleted there since it was read: the row goes, and the message says why).
TEST_F(AccessTab, ARefusedKeySaveSaysWhatTheTerminalHolds) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeysAndOneGone());
  struct TCase {
    int ID;
    QString Text;
    const char *Rows;
  };
  for (const TCase &c : {TCase{2, QString::fromUtf8("Ключ ID:2 не сохранен!"), "0001 Key1|0002 Key2|0005 Gone"},
                         TCase{5, QString::fromUtf8("Ключ ID:5 не сохранен!\r\nВ приборе этого ключа нет: он убран из "
                                                    "списка ключей."),
                               "0001 Key1|0002 Key2"}}) {
    SCOPED_TRACE(c.ID);
    std::unique_ptr<TBIOKey> key = Device->KeysCash()->GetValue(c.ID, false);
    ASSERT_TRUE(key);
    key->SetOwner(QStringLiteral("Renamed"));
    TfmUser editor(Page.get(), true, Clock);
    editor.SetFormMode(fmEdit);
    editor.CurrentDevice = Device.get();
    editor.Key = key.get();
    List()->setCurrentItem(List()->findItems(ZeroPad(c.ID, 4), Qt::MatchStartsWith).value(0));
    Emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Refuse, 0, false});
    Expect(true); // the result
    EXPECT_FALSE(Access()->SaveUserKey(&editor));
    Emu->ClearFaults();
    EXPECT_EQ(LastText(), c.Text);
    EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtWarning);
    QStringList rows;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) rows << List()->topLevelItem(i)->text(0);
    EXPECT_EQ(rows.join(QLatin1Char('|')), QString::fromUtf8(c.Rows));
    EXPECT_FALSE(Emu->Terminal().FindUser(std::to_string(c.ID)).has_value() && c.ID == 5);
    EXPECT_EQ(Emu->Terminal().FindUser("2")->Name, "Key2");
  }
}

// "Удалить все" that the terminal did not confirm: the terminal is read back and the message says
// what it holds now (or that it did not answer the read), the list follows it, and administrators
// the clear took and could not put back are named as an error.
TEST_F(AccessTab, ADeleteAllTheTerminalDidNotConfirmSaysWhatItHoldsNow) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(2));
  const QString lead = QString::fromUtf8("Прибор не подтвердил удаление ключей.");
  const QString notRead = QString::fromUtf8(" Прибор не ответил на чтение: какие ключи в нем остались, неизвестно.\r\n"
                                            "Считайте ключи из прибора, когда он снова будет на связи.");
  const QString allGone = QString::fromUtf8(" Считанное из прибора показывает, что все ключи из него удалены.");
  const QString noAdmins = QString::fromUtf8("\r\nУчетные записи администраторов прибора не восстановлены: повторите "
                                             "удаление, когда прибор будет на связи.");
  using F = zkemu::TFault;
  struct TCase {
    const char *Name;
    std::vector<std::pair<uint16_t, F>> Faults;
    bool Admin;
    QString Text;
    int Type;
    int Rows, Users; // the list's rows, the terminal's users afterwards
  };
  const TCase cases[] = {
      {"refused", {{zkemu::CMD_CLEAR_DATA, {F::Refuse, 0, true}}}, false,
       lead + QString::fromUtf8(" В приборе ключей — 2.\r\nНе удалены ключи ID: 1, 2"), TqvkDialogRequest::mtWarning, 2, 2},
      {"done, answer lost", {{zkemu::CMD_CLEAR_DATA, {F::Error, 0, true}}}, false, lead + allGone,
       TqvkDialogRequest::mtInformation, 0, 0},
      {"read refused too",
       {{zkemu::CMD_CLEAR_DATA, {F::Error, 0, true}}, {zkemu::CMD_GET_FREE_SIZES, {F::Refuse, 0, false}},
        {zkemu::CMD_DATA_WRRQ, {F::Refuse, 0, false}}},
       false, lead + notRead, TqvkDialogRequest::mtWarning, -1, -1},
      {"administrator lost", {{zkemu::CMD_CLEAR_DATA, {F::Error, 0, true}}, {zkemu::CMD_USER_WRQ, {F::Refuse, 0, false}}},
       true, lead + allGone + noAdmins, TqvkDialogRequest::mtError, 0, 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    AddKeyUsers(2);
    if (c.Admin) {
      zkemu::TUser admin;
      admin.Uid = 10;
      admin.UserId = "10";
      admin.Name = "Admin";
      admin.Password = "5860";
      admin.Privilege = 14;
      Emu->Terminal().AddUser(admin);
    }
    Click("btReadKeyFull");
    ASSERT_EQ(List()->topLevelItemCount(), 2);
    Device->SetDataSetIsSynchronized(true);
    for (const auto &[command, fault] : c.Faults) Emu->SetFault(command, fault);
    Expect(true); // "Удалить все ключи из прибора?"
    Expect(true); // the result
    Click("btDeleteAllUsers");
    Emu->ClearFaults();
    EXPECT_EQ(LastText(), c.Text);
    EXPECT_EQ(FAsked.last().Type, c.Type);
    // Only a read that failed leaves the keys to be read again.
    EXPECT_EQ(Device->DataSetIsSynchronized(), c.Rows >= 0);
    if (c.Rows >= 0) EXPECT_EQ(List()->topLevelItemCount(), c.Rows);
    if (c.Users >= 0) EXPECT_EQ(int(Emu->Terminal().Users().size()), c.Users);
  }
}

TEST_F(AccessTab, TheExportWritesTheConfigurationThroughARename) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(2));
  // The keys were just read: the export does not offer to synchronise them first.
  Device->SetDataSetIsSynchronized(true);
  const QString file = FDir.path() + "/export.conf";
  Expect(true, file);
  Expect(true);
  Click("AdvGlowButton1");
  EXPECT_EQ(LastText(), QString::fromUtf8("Экспорт успешно завершен."));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("Key2"));
  // A folder that cannot take the file: told, nothing left behind.
  Expect(true, FDir.path() + "/missing/export.conf");
  Expect(true);
  Click("AdvGlowButton1");
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Не удалось записать файл")));
  EXPECT_FALSE(QDir(FDir.path() + "/missing").exists());
}

// The service tab: no password is filled in for the user, so pressing the button writes nothing.
TEST_F(AccessTab, TheAdministratorPasswordIsNotPrefilled) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  EXPECT_TRUE(C<QLineEdit>("edAdminPass")->text().isEmpty());
  const int writes = Emu->Terminal().CommandCount(zkemu::CMD_USER_WRQ);
  Expect(true);
  Click("btAdminChangePass");
  EXPECT_EQ(LastText(), QString::fromUtf8("Пароль не может быть пустым!"));
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_USER_WRQ), writes);
  // A leading zero is refused and selected.
  C<QLineEdit>("edAdminPass")->setText("0012");
  Expect(true); // "Изменить пароль админситратора?"
  Expect(true);
  Click("btAdminChangePass");
  EXPECT_EQ(LastText(), QString::fromUtf8("Пароль не может начинаться с 0!"));
  EXPECT_EQ(C<QLineEdit>("edAdminPass")->selectedText(), "00");
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_USER_WRQ), writes);
}

// The service password is kept as a salted hash in the settings; three wrong entries end the
// program, a right one goes on, and a failed update is told.
TEST_F(AccessTab, TheFirmwareServicePassword) {
  EXPECT_TRUE(TServicePassword::DefaultHash().startsWith("gxprog-fw$"));
  EXPECT_NE(TServicePassword::MakeHash("1", "a"), TServicePassword::MakeHash("1", "b"));
  {
    TIniFile ini(FDir.path() + "/GXProg.ini");
    ini.WriteString("SERVICE", "FirmwarePassword", TServicePassword::MakeHash("secret", "salt"));
  }
  const TServicePassword stored(TGXProgSettings(FDir.path() + "/GXProg.ini").FirmwarePassword);
  EXPECT_TRUE(stored.Matches("secret"));
  EXPECT_FALSE(stored.Matches("30071985"));
  // The main window's page gets the setting; a page without one has the default.
  {
    TGXProgSettings settings(FDir.path() + "/GXProg.ini");
    std::unique_ptr<TDevicePage> made(TDeviceFrame::Create(settings, Clock));
    EXPECT_TRUE(static_cast<TDeviceFrame *>(made.get())->ServicePassword.Matches("secret"));
  }
  EXPECT_TRUE(TServicePassword(QStringLiteral(" ")).Matches("30071985"));
  EXPECT_TRUE(Page->ServicePassword.Matches("30071985"));

  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  int ended = 0;
  Page->OnTerminate = [&ended] { ++ended; };
  Expect(true, "   "); // blank: nothing happens
  Click("btUpdateFirmware");
  ASSERT_TRUE(FAsked.last().Password);
  for (int i = 1; i <= 2; ++i) {
    Expect(true, "wrong");
    Expect(true);
    Click("btUpdateFirmware");
    EXPECT_EQ(LastText(), QString::fromUtf8("Попробуйте еще раз!"));
  }
  Expect(true, "wrong");
  Click("btUpdateFirmware");
  EXPECT_EQ(ended, 1);
  // A new connection starts the count again.
  ASSERT_TRUE(Page->ConnectAndInitDevice(false));
  Expect(true, "30071985");
  Expect(true); // the warning
  Expect(true, FDir.path() + "/nothing.bin");
  Expect(true);
  Click("btUpdateFirmware");
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("НЕ удалось обновить прошивку!")));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
  EXPECT_EQ(ended, 1);
}

// A card's 1-Wire code is the unsigned 64-bit number the key editor shows, also when its CRC byte
// has the top bit set.
TEST_F(AccessTab, TheHexCodeOfACardIsUnsigned) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithCardKey("1", "Card", 7770001));
  EXPECT_EQ(C<QLineEdit>("edCard")->text(), "7770001");
  EXPECT_EQ(C<QLineEdit>("edHex")->text(), "BE000000768F9101");
}

// The details panel belongs to the bound device and the focused key: a key just added through the
// editor shows its own details, and another device bound shows nothing of the first one's keys.
TEST_F(AccessTab, TheDetailsFollowTheAddedKeyAndTheBoundDevice) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithCardKey("51", "Key51", 5100051));
  EXPECT_EQ(C<QLineEdit>("edCard")->text(), "5100051");

  std::unique_ptr<TBIOKey> key = Device->CreateNewKey();
  key->SetID(52);
  key->SetOwner(QStringLiteral("Key52"));
  key->SetAC(132);
  key->SetCodeCard(QStringLiteral("5200052"));
  key->SetEnabled(1);
  key->SetStart(0);
  key->SetFinish(0);
  key->SetShedule(0, QStringLiteral("00002359").repeated(7));
  TfmUser editor(Page.get(), true, Clock);
  editor.SetFormMode(fmAdd);
  editor.CurrentDevice = Device.get();
  editor.Key = key.get();
  ASSERT_TRUE(Access()->SaveUserKey(&editor));
  ASSERT_TRUE(Emu->Terminal().FindUser("52").has_value());
  EXPECT_EQ(Emu->Terminal().FindUser("52")->Card, 5200052u);
  ASSERT_TRUE(List()->currentItem());
  EXPECT_EQ(List()->currentItem()->text(0), "0052 Key52");
  EXPECT_EQ(C<QLineEdit>("edCard")->text(), "5200052");
  EXPECT_EQ(C<QLineEdit>("edHex")->text(), OneWireCodeText(5200052));
  // Entering the tab rebuilds the list: no row is selected, and the details show no key until one is.
  Device->SetDataSetIsSynchronized(true);
  ShowTab("tsUsersMain");
  EXPECT_TRUE(List()->selectedItems().isEmpty());
  EXPECT_TRUE(C<QLineEdit>("edCard")->text().isEmpty());
  List()->setCurrentItem(List()->topLevelItem(1));
  EXPECT_EQ(C<QLineEdit>("edCard")->text(), "5200052");
  Screenshot(Page.get(), QStringLiteral("devicepage_access_added_key.png"));

  auto other = std::make_shared<TZKDeviceF22>(tpStandalone);
  other->SetClock(TqvkClock::System());
  other->SetDeviceID(9);
  PrepareDevice(*other);
  Page->SetCurrentDevice(other);
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(C<QLabel>("lbCount")->text(), QString::fromUtf8("Всего: 0"));
  EXPECT_TRUE(C<QLineEdit>("edCard")->text().isEmpty());
  EXPECT_TRUE(C<QLineEdit>("edHex")->text().isEmpty());
  // A blank key of any identification type.
  EXPECT_EQ(C<QLabel>("lbIdentType")->text(), QString::fromUtf8("ЛЮБОЙ"));
  Page->SetCurrentDevice(Device);
}

// A mass edit writes only what the installer changed: unticking "Активный" disables the keys on
// the terminal and nothing else (passwords and window assignments stay), and ticking it again
// gives the keys back exactly the access they had.
TEST_F(AccessTab, MassEditChangesOnlyWhatWasChangedAndReenablingRestoresAccess) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  for (int i : {48, 49, 50}) {
    zkemu::TUser u;
    u.Uid = uint16_t(i);
    u.UserId = std::to_string(i);
    u.Name = "Key" + std::to_string(i);
    if (i == 50) u.Password = "1050";
    Emu->Terminal().AddUser(u);
    if (i != 49) Emu->Terminal().SetUserTz(uint16_t(i), {1, {1, 0, 0}});
  }
  const auto terminal = [&] {
    std::vector<std::string> r;
    for (const zkemu::TUser &u : Emu->Terminal().Users()) {
      const zkemu::TUserTz tz = Emu->Terminal().UserTz(u.Uid);
      r.push_back(u.UserId + " " + u.Name + " pw=" + u.Password + " priv=" + std::to_string(u.Privilege) +
                  " tz=" + std::to_string(tz.Flag) + ":" + std::to_string(tz.Zones[0]) + "," +
                  std::to_string(tz.Zones[1]) + "," + std::to_string(tz.Zones[2]) +
                  " vm=" + std::to_string(Emu->Terminal().VerifyMode(u.Uid)));
    }
    return r;
  };
  const std::vector<std::string> before = terminal();
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  ASSERT_NO_FATAL_FAILURE(MassEditActive(false));
  // Disabled on the terminal (privilege bit 0), every other value as it was.
  std::vector<std::string> off = before;
  for (std::string &line : off) line.replace(line.find(" priv=0"), 7, " priv=1");
  EXPECT_EQ(terminal(), off);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(List()->topLevelItem(i)->text(2), QString::fromUtf8("Нет"));
  ASSERT_NO_FATAL_FAILURE(MassEditActive(true));
  EXPECT_EQ(terminal(), before);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(List()->topLevelItem(i)->text(2), QString::fromUtf8("Да"));
  // The picture is of the access tab; entering it asks nothing of a terminal already in step.
  Device->SetDataSetIsSynchronized(true);
  ShowTab("tsUsersMain");
  Screenshot(Page.get(), QStringLiteral("devicepage_access_mass_edit.png"));
}

// The same on the push route: the terminal's users read back keep their passwords, cards and
// windows through a mass disable and a mass enable.
TEST_F(AccessTab, PushMassEditChangesOnlyTheActiveFlag) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXMASS000001", 12, "VeskGX SF10T"));
  pushemu::TPushTerminalEmulator &terminal = *FTerminals.back();
  for (int i : {48, 49, 50}) {
    pushemu::TPushUser u;
    u.Pin = std::to_string(i);
    u.Name = "Key" + std::to_string(i);
    if (i == 50) u.Password = "1050";
    if (i == 48) u.Card = "4800048";
    u.Verify = i == 48 ? "4" : "3"; // card; password
    if (i != 49) u.TimeZones = "0001000100000000";
    terminal.AddUser(u, true);
  }
  ASSERT_TRUE(WaitFor([&] { return terminal.PendingUploads() == 0; }));
  const auto users = [&] {
    std::vector<std::string> r;
    for (const pushemu::TPushUser &u : terminal.Users())
      r.push_back(u.Pin + " " + u.Name + " pw=" + u.Password + " card=" + u.Card + " pri=" + u.Privilege + " tz=" +
                  u.TimeZones + " verify=" + u.Verify + " disable=" + u.Disable);
    return r;
  };
  const std::vector<std::string> before = users();
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  ASSERT_NO_FATAL_FAILURE(MassEditActive(false));
  // Disabled (the privilege's lowest bit), every other value as it was.
  std::vector<std::string> off = before;
  for (std::string &line : off) line.replace(line.find(" pri=0"), 6, " pri=1");
  EXPECT_EQ(users(), off);
  ASSERT_NO_FATAL_FAILURE(MassEditActive(true));
  EXPECT_EQ(users(), before);
}
namespace {

// A walk over the selected keys cancelled on the way, answered Yes (true) or No to "Прервать
// операцию?". The terminal answers each write late, so the busy overlay's Cancel is pressed while
// the second key's exchange is on its way.
class MassCancel : public AccessTab, public ::testing::WithParamInterface<bool> {
protected:
  void TearDown() override {
    FProbe.stop();
    AccessTab::TearDown();
  }

  // Presses the overlay's Cancel once aWhen holds (the terminal has taken the second key).
  void CancelWhen(uint16_t aCommand, std::function<bool()> aWhen) {
    Emu->SetFault(aCommand, {zkemu::TFault::Delay, 400, false});
    QObject::connect(&FProbe, &QTimer::timeout, [this, aWhen] {
      if (FClicked || !aWhen()) return;
      for (QWidget *w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("BusyOverlay") && w->isVisible())
          if (auto *cancel = w->findChild<QPushButton *>(QStringLiteral("CancelButton")); cancel && cancel->isVisible()) {
            FClicked = true;
            cancel->click();
            return;
          }
    });
    FProbe.start(5);
  }

  // After the walk: Cancel was pressed and asked about.
  void CheckAsked(const QString &aCaption) {
    FProbe.stop();
    Emu->ClearFaults();
    EXPECT_TRUE(FClicked);
    ASSERT_EQ(FAsked.size(), 3);
    EXPECT_EQ(FAsked[1].Text, QString::fromUtf8("Прервать операцию?"));
    EXPECT_EQ(FAsked[1].Caption, aCaption);
  }

  QStringList Rows(int aColumn) {
    QStringList rows;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) rows << List()->topLevelItem(i)->text(aColumn);
    return rows;
  }

  QTimer FProbe;
  bool FClicked = false;
};

} // namespace

// A mass deletion cancelled on the way: Yes stops it ("Операция прервана!"), the keys it had not
// come to kept on the terminal and in the list; No goes on to the end.
TEST_P(MassCancel, DeletionAsksAndYesKeepsTheRest) {
  const bool stop = GetParam();
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(4));
  SelectAll();
  CancelWhen(zkemu::CMD_DELETE_USER, [this] { return Emu->Terminal().Users().size() == 2; });
  Expect(true); // "Удалить выделенные ключи?"
  Expect(stop); // "Прервать операцию?"
  Expect(true); // the result
  Click("btDeleteKey");
  // The mass edit's question, under its caption.
  ASSERT_NO_FATAL_FAILURE(CheckAsked(QString::fromUtf8("Массовая правка")));
  const QStringList rows = Rows(0);
  std::vector<std::string> onTerminal;
  for (const zkemu::TUser &u : Emu->Terminal().Users()) onTerminal.push_back(u.UserId);
  std::sort(onTerminal.begin(), onTerminal.end());
  if (stop) {
    // It says which keys went and which stay, those it never came to among them.
    EXPECT_EQ(LastText(), QString::fromUtf8("Операция прервана!\r\nУдалены ключи ID: 3, 4\r\nНе удалены ключи ID: 1, 2"));
    // The first two rows were never come to; the last one went before the cancel.
    EXPECT_EQ(onTerminal, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(rows.mid(0, 2), (QStringList{"0001 Key1", "0002 Key2"}));
    EXPECT_FALSE(rows.contains("0004 Key4"));
  } else {
    EXPECT_EQ(LastText(), QString::fromUtf8("Ключи успешно удалены!"));
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_TRUE(onTerminal.empty());
  }
}

// A mass edit cancelled on the way: Yes stops it with the keys it had not come to unchanged on the
// terminal and in the list; No goes on to the end.
TEST_P(MassCancel, EditAsksAndYesKeepsTheRest) {
  const bool stop = GetParam();
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(4));
  SelectAll();
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  C<QCheckBox>("chbUserActiv")->click();
  ASSERT_FALSE(C<QCheckBox>("chbUserActiv")->isChecked());
  const auto disabled = [this] {
    std::vector<std::string> ids;
    for (const zkemu::TUser &u : Emu->Terminal().Users())
      if (u.Privilege & 1) ids.push_back(u.UserId);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  CancelWhen(zkemu::CMD_USER_WRQ, [&] { return disabled().size() == 2; });
  FAsked.clear();
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(stop); // "Прервать операцию?"
  Expect(true); // the result
  Click("btnSaveMultiEdit");
  ASSERT_NO_FATAL_FAILURE(CheckAsked(QString::fromUtf8("Массовая правка")));
  if (stop) {
    EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Операция прервана!"))) << LastText().toStdString();
    EXPECT_EQ(disabled(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Rows(2).mid(2), (QStringList{QString::fromUtf8("Да"), QString::fromUtf8("Да")}));
    EXPECT_EQ(Rows(2).first(), QString::fromUtf8("Нет"));
  } else {
    EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Ключи успешно изменены!"))) << LastText().toStdString();
    EXPECT_EQ(disabled(), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(Rows(2), QStringList(4, QString::fromUtf8("Нет")));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, MassCancel, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Stop" : "GoOn"; });

// A mass edit changes "Активный" only when the installer clicked it in this edit: a click in an
// edit before does not carry over. The terminal is read back after each.
TEST_F(AccessTab, AMassEditWritesOnlyWhatThisEditChanged) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(3));
  const auto disabled = [&] {
    std::vector<int> r;
    for (const zkemu::TUser &u : Emu->Terminal().Users()) r.push_back(u.Privilege & 1);
    return r;
  };
  // Keys 1 and 2 disabled by an edit of their own.
  List()->clearSelection();
  List()->setCurrentItem(Row(1));
  Row(2)->setSelected(true);
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  C<QCheckBox>("chbUserActiv")->click();
  ASSERT_FALSE(C<QCheckBox>("chbUserActiv")->isChecked());
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(true); // the result
  Click("btnSaveMultiEdit");
  ASSERT_EQ(disabled(), (std::vector<int>{1, 1, 0}));
  // Then all three with only the end date changed: the box shows most of them disabled, and key 3
  // stays enabled.
  SelectAll();
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  ASSERT_FALSE(C<QCheckBox>("chbUserActiv")->isChecked());
  C<QDateEdit>("dtExpire")->setDate(Today().addDays(10));
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(true); // the result
  Click("btnSaveMultiEdit");
  EXPECT_EQ(disabled(), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(Row(3)->text(2), QString::fromUtf8("Да"));
  // The picture is of the access tab; entering it asks nothing of a terminal already in step.
  Device->SetDataSetIsSynchronized(true);
  ShowTab("tsUsersMain");
  Screenshot(Page.get(), QStringLiteral("devicepage_access_mass_edit_twice.png"));
}

// A key gone from the cache between the selection and the save is passed over and named as not
// changed; the others are written.
TEST_F(AccessTab, AMassEditPassesOverAKeyGoneFromTheCache) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(3));
  SelectAll();
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  C<QCheckBox>("chbUserActiv")->click();
  Device->KeysCash()->DeleteItem(2);
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(true); // the result
  Click("btnSaveMultiEdit");
  EXPECT_EQ(LastText(), QString::fromUtf8("Не удалось изменить 1 из 3 ключей.\r\nНе изменены ключи ID: 2"));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
  std::vector<std::string> privileges;
  for (const zkemu::TUser &u : Emu->Terminal().Users()) privileges.push_back(u.UserId + ":" + std::to_string(u.Privilege & 1));
  EXPECT_EQ(privileges, (std::vector<std::string>{"1:1", "2:0", "3:1"}));
  // The picture is of the access tab; entering it asks nothing of a terminal already in step.
  Device->SetDataSetIsSynchronized(true);
  ShowTab("tsUsersMain");
  Screenshot(Page.get(), QStringLiteral("devicepage_access_mass_edit_key_gone.png"));
}

// The search by name selects the first key whose name starts with what is typed, in any case; a
// name no key starts with, or one found only inside a name, selects none.
TEST_F(AccessTab, TheSearchByNameSelectsTheFirstKeyItsNameStartsWithOrNone) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(3));
  auto *name = C<QLineEdit>("edKeyName");
  const struct {
    const char *Typed;
    const char *Selected; // none when null
  } cases[] = {{"key", "0001 Key1"}, {"KEY2", "0002 Key2"}, {"ey3", nullptr}, {"Key4", nullptr},
               {"Петров", nullptr}, {"k", "0001 Key1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Typed);
    name->setText(QString::fromUtf8(c.Typed));
    emit name->textEdited(name->text());
    if (!c.Selected) {
      EXPECT_TRUE(List()->selectedItems().isEmpty());
      continue;
    }
    ASSERT_EQ(List()->selectedItems().size(), 1);
    EXPECT_EQ(List()->selectedItems().first()->text(0), QString::fromUtf8(c.Selected));
  }
}

// The export's file: the save dialog proposes a name of the terminal's number; a name chosen
// without ".conf" gets it; an existing file is replaced only after the question; Cancel in the
// dialog writes nothing.
TEST_F(AccessTab, TheExportsFileIsAConfFileReplacedOnlyWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithKeys(2));
  Device->SetDataSetIsSynchronized(true);
  Expect(false);
  Click("AdvGlowButton1");
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Value, QStringLiteral("260316100000_3_GXProg.conf"));
  EXPECT_TRUE(QDir(FDir.path()).entryList({"*.conf"}, QDir::Files).isEmpty());
  Expect(true, FDir.path() + "/export.txt");
  Expect(true);
  Click("AdvGlowButton1");
  EXPECT_EQ(LastText(), QString::fromUtf8("Экспорт успешно завершен."));
  EXPECT_FALSE(QFile::exists(FDir.path() + "/export.txt"));
  QFile f(FDir.path() + "/export.conf");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray written = f.readAll();
  EXPECT_TRUE(written.contains("Key2"));
  f.close();
  // The file exists now: No keeps it as it is.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("kept");
  f.close();
  Expect(true, FDir.path() + "/export.conf");
  Expect(false);
  Click("AdvGlowButton1");
  EXPECT_EQ(LastText(), QString::fromUtf8("Файл \"") + FDir.path() + QString::fromUtf8("/export.conf\" существует!\r\nЗаменить?"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("kept"));
}
