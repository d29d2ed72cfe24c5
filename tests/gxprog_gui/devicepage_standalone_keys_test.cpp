// Keys, the access-configuration file and the administrator password on the standalone route,
// through the device page against the emulated F22: a key read from the terminal (which keeps no
// validity dates there) is edited and saved, a save that leaves dates out says so, a file saved
// again as UTF-8 is imported with its names, a refused import says which keys and why, and the
// administrator password is changed. Each is read back from the terminal.
#include "devicepage_fixture.h"
#include "zkterminal_fixture.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>

#include "uKeyEditor.h"
#include "uUserAccess.h"
#include "uUserPerson.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "bwTypes.h"
#include "codepage.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

class StandaloneKeys : public DevicePage {
protected:
  // A connected F22 holding users aIDs ("User N", card 100000 + N, identified by the card), read
  // into the list.
  void ConnectWithCardUsers(std::initializer_list<int> aIDs) {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    for (int id : aIDs) AddCardUser(id, "User " + std::to_string(id));
    ASSERT_TRUE(BindAndConnect());
    quint8 reserved = 0;
    for (int id : aIDs) ASSERT_TRUE(Device->Transport()->SetUserInfoEx(Device->ID(), id, 132, reserved));
    Click("btReadKeyFull");
    ASSERT_EQ(List()->topLevelItemCount(), int(aIDs.size()));
  }

  // A user enrolled at the terminal: aName, card 100000 + aID.
  void AddCardUser(int aID, const std::string &aName) {
    zkemu::TUser u;
    u.Uid = uint16_t(aID);
    u.UserId = std::to_string(aID);
    u.Name = aName;
    u.Card = uint32_t(100000 + aID);
    Emu->Terminal().AddUser(u);
  }

  QTreeWidget *List() { return C<QTreeWidget>("lstViewKey"); }

  QTreeWidgetItem *Row(int aID) {
    const QString prefix = ZeroPad(aID, 4) + QLatin1Char(' ');
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0).startsWith(prefix)) return List()->topLevelItem(i);
    return nullptr;
  }

  // The name of user aID on the terminal, as its code page has it.
  QString TerminalName(int aID) {
    const std::optional<zkemu::TUser> u = Emu->Terminal().FindUser(std::to_string(aID));
    return u ? CodePage::AnsiToString(QByteArray::fromStdString(u->Name)) : QStringLiteral("<none>");
  }

  // An access-configuration text of one key, made by an F22 object of its own.
  QString ConfigOfOneKey(int aID, const QString &aName) {
    TZKDeviceF22 source;
    source.SetClock(TqvkClock::System());
    source.KeysCash()->SetFilePath(FDir.path() + QStringLiteral("/source.km"));
    source.SheduleCash()->InitShedules();
    std::unique_ptr<TBIOKey> k = source.CreateNewKey();
    k->SetID(aID);
    k->SetOwner(aName);
    k->SetEnabledBool(true);
    k->SetAC(131);
    k->SetPassw(QStringLiteral("1234"));
    k->SetStart(0);
    k->SetFinish(0);
    k->SetShedule(0, AlwaysWeekMask());
    source.KeysCash()->SetValue(aID, k.get());
    return source.ConfigToText();
  }
};

} // namespace

// A key read from the standalone route has no dates (the route keeps none): it opens, is renamed
// and saved without a word, and the terminal has the new name with its card as before.
TEST_F(StandaloneKeys, AKeyReadWithoutDatesIsRenamedAndSaved) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithCardUsers({4, 5}));
  List()->setCurrentItem(Row(4));
  bool seen = false;
  ExpectWindow<TfmUser>(
      [&](TfmUser *e) {
        EXPECT_EQ(Find<QComboBox>(e->Access(), "cmbIdentType")->currentData().toInt(), 132);
        // No windows of its own on the terminal: its group's, kept as they are.
        EXPECT_EQ(Find<QComboBox>(e->Access(), "cmbSH1")->currentText(), QString::fromUtf8("Окна группы в приборе"));
        Find<QLineEdit>(e->Person(), "edUserName")->setText(QString::fromUtf8("Петров"));
        e->resize(e->sizeHint().expandedTo(QSize(820, 560)));
        QCoreApplication::processEvents();
        Screenshot(e, QStringLiteral("keyeditor_read_without_dates.png"));
        e->PressSave();
        if (e->isVisible()) e->reject();
      },
      &seen);
  Click("btChangeKey");
  ASSERT_TRUE(seen);
  EXPECT_TRUE(FAsked.isEmpty()) << FAsked.last().Text.toStdString();
  EXPECT_EQ(TerminalName(4), QString::fromUtf8("Петров"));
  EXPECT_EQ(Emu->Terminal().FindUser("4")->Card, 100004u);
  EXPECT_EQ(Emu->Terminal().UserTz(4).Flag, 0); // still the group's windows
  EXPECT_EQ(Row(4)->text(0), QString::fromUtf8("0004 Петров"));
}

// A key saved with dates on the route that keeps none is written without them, and the save says
// so.
TEST_F(StandaloneKeys, ADatedSaveSaysItsDatesWereLeftOut) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithCardUsers({4}));
  List()->setCurrentItem(Row(4));
  ExpectWindow<TfmUser>([&](TfmUser *e) {
    Find<QDateEdit>(e->Person(), "edStart")->setDate(QDate(2024, 1, 10));
    Find<QDateEdit>(e->Person(), "edExpire")->setDate(QDate(2030, 12, 31));
    Expect(true); // what was left out
    e->PressSave();
    if (e->isVisible()) e->reject();
  });
  Click("btChangeKey");
  ASSERT_FALSE(FAsked.isEmpty());
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Сохранение ключа"));
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Ключ ID:4 сохранен."))) << LastText().toStdString();
  EXPECT_TRUE(LastText().contains(QString::fromUtf8("Срок действия ключа (10.01.2024 - 31.12.2030) не записан в прибор")))
      << LastText().toStdString();
  EXPECT_TRUE(Emu->Terminal().FindUser("4"));
}

// A file saved again as UTF-8 (by an editor) is read as UTF-8: the terminal gets the names, not
// their bytes taken for the code page.
TEST_F(StandaloneKeys, AUtf8FileIsImportedWithItsNames) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithCardUsers({4}));
  const QString file = FDir.path() + QStringLiteral("/utf8.conf");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(ConfigOfOneKey(7, QString::fromUtf8("Иванов Пётр")).toUtf8());
  out.close();
  Expect(true, file);
  Expect(true); // "User 4" goes
  Expect(true);
  Click("AdvGlowButton2");
  EXPECT_EQ(LastText(), QString::fromUtf8("Импорт успешно завершен."));
  EXPECT_EQ(TerminalName(7), QString::fromUtf8("Иванов Пётр"));
  EXPECT_EQ(Emu->Terminal().FindUser("7")->Password, "1234");
}

// An import the terminal refuses says which keys were not written, why, and that the terminal's
// users are as they were.
TEST_F(StandaloneKeys, ARefusedImportSaysWhichKeysAndWhy) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithCardUsers({4}));
  const QString file = FDir.path() + QStringLiteral("/refused.conf");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(CodePage::StringToAnsi(ConfigOfOneKey(7, QString::fromUtf8("Сидоров"))));
  out.close();
  Emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Error});
  Expect(true, file);
  Expect(true); // "User 4" would go
  Expect(true);
  Click("AdvGlowButton2");
  Emu->ClearFaults();
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Утилита настройки GXProg"));
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Загрузка не удалась!\r\nКлючи не записаны в прибор.\r\n"
                                                      "Не записаны ключи ID: 7 (прибор не принял запись")))
      << LastText().toStdString();
  EXPECT_TRUE(LastText().endsWith(QString::fromUtf8("Пользователи прибора оставлены без изменений.")));
  EXPECT_FALSE(Emu->Terminal().FindUser("7"));
  EXPECT_EQ(TerminalName(4), QStringLiteral("User 4"));
  EXPECT_EQ(List()->topLevelItemCount(), 1);
}

// An export reads the terminal: a user enrolled at the terminal after the list was read is in
// the file (and in the list). An import of a file without a user of the terminal names that user
// and asks first; "Нет" leaves the terminal as it is, "Да" removes the user.
TEST_F(StandaloneKeys, AnExportReadsTheTerminalAndAnImportAsksBeforeRemovingUsers) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithCardUsers({4, 5}));
  AddCardUser(9, "Late");
  const QString file = FDir.path() + QStringLiteral("/export.conf");
  Expect(true, file);
  Expect(true);
  Click("AdvGlowButton1");
  ASSERT_EQ(LastText(), QString::fromUtf8("Экспорт успешно завершен."));
  QString text;
  ASSERT_TRUE(CodePage::ReadTextFile(file, text));
  const QStringList lines = text.section(QChar(1), 1).split(QStringLiteral("\r\n"));
  QStringList ids;
  for (const QString &line : lines.mid(1)) ids << line.section(QLatin1Char('@'), 0, 0);
  EXPECT_EQ(ids, (QStringList{"4", "5", "9"}));
  EXPECT_EQ(List()->topLevelItemCount(), 3);

  // The same file without user 5.
  QStringList without = lines;
  without.erase(std::remove_if(without.begin(), without.end(), [](const QString &l) { return l.startsWith("5@"); }),
                without.end());
  const QString less = FDir.path() + QStringLiteral("/less.conf");
  QFile out(less);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(CodePage::StringToAnsi(text.section(QChar(1), 0, 0) + QChar(1) + without.join(QStringLiteral("\r\n"))));
  out.close();
  Expect(true, less);
  Expect(false); // the question naming user 5
  Click("AdvGlowButton2");
  ASSERT_FALSE(FAsked.isEmpty());
  EXPECT_TRUE(LastText().contains(QString::fromUtf8("(ID: 5)"))) << LastText().toStdString();
  EXPECT_TRUE(Emu->Terminal().FindUser("5"));
  Expect(true, less);
  Expect(true);
  Expect(true);
  Click("AdvGlowButton2");
  EXPECT_EQ(LastText(), QString::fromUtf8("Импорт успешно завершен.")) << LastText().toStdString();
  EXPECT_FALSE(Emu->Terminal().FindUser("5"));
  EXPECT_TRUE(Emu->Terminal().FindUser("9"));
  EXPECT_EQ(List()->topLevelItemCount(), 2);
}

// A name longer than the terminal keeps is cut by it: the import says which and how, and the
// list and the cache hold the name the terminal holds.
TEST_F(StandaloneKeys, AnImportNamesTheNamesTheTerminalCut) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithCardUsers({4}));
  const QString file = FDir.path() + QStringLiteral("/long.conf");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(CodePage::StringToAnsi(ConfigOfOneKey(7, QString::fromUtf8("Александрова-Петрова Екатерина"))));
  out.close();
  Expect(true, file);
  Expect(true); // "User 4" goes
  Expect(true);
  Click("AdvGlowButton2");
  const QString cut = QString::fromUtf8("Александрова-Петрова Ек");
  EXPECT_EQ(TerminalName(7), cut);
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtWarning);
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Импорт успешно завершен."))) << LastText().toStdString();
  EXPECT_TRUE(LastText().contains(QString::fromUtf8("Ключ ID 7: имя «Александрова-Петрова Екатерина» сокращено прибором "
                                                    "до «Александрова-Петрова Ек»")))
      << LastText().toStdString();
  ASSERT_TRUE(Row(7));
  // (The list's rows carry the first 18 characters of a name.)
  EXPECT_EQ(Row(7)->text(0), QString::fromUtf8("0007 ") + cut.left(18));
  std::unique_ptr<TBIOKey> cached = Device->KeysCash()->GetValue(7, false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Name(), cut);
}

// An import pressed while another job runs on the terminal (here the page's own run, as the
// connection's reads are) does nothing: no file is asked for, nothing is written. One whose keys
// the program cannot keep (the terminal's key cache is not open) says so, not that the file is
// damaged, and leaves the terminal as it was.
TEST_F(StandaloneKeys, AnImportThatCannotRunSaysWhyAndLeavesTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithCardUsers({4}));
  const QString file = FDir.path() + QStringLiteral("/one.conf");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(CodePage::StringToAnsi(ConfigOfOneKey(7, QString::fromUtf8("Петров"))));
  out.close();
  const auto users = [this] {
    std::vector<std::string> r;
    for (const zkemu::TUser &u : Emu->Terminal().Users()) r.push_back(u.UserId + " " + u.Name);
    return r;
  };
  const std::vector<std::string> before = users();
  FAsked.clear();

  std::atomic<bool> pressed{false};
  QTimer::singleShot(0, Page.get(), [&] {
    Click("AdvGlowButton2");
    pressed = true;
  });
  Page->Runner().Run(QString(), [&pressed] {
    for (int i = 0; i < 60000 && !pressed; ++i) QThread::msleep(1);
  }, [] {});
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(FAsked.isEmpty()) << FAsked.first().Text.toStdString();
  EXPECT_EQ(users(), before);

  Device->KeysCash()->SetFilePath(QString());
  Expect(true, file);
  Expect(true); // "User 4" goes
  Expect(true);
  Click("AdvGlowButton2");
  EXPECT_EQ(LastText(), QString::fromUtf8("Загрузка не удалась!\r\nКлючи прибора не хранятся в программе (кэш ключей "
                                          "прибора не открыт). Ключи в прибор не записаны, прибор не изменен."));
  EXPECT_EQ(users(), before);
}

// An import cancelled with the overlay's "Отмена" at a few points: the terminal is put back (the
// users it added go again, the one it held stays), the message says so, the list follows the
// terminal, and the page works on at once (the keys are read again from the terminal).
TEST_F(StandaloneKeys, ACancelledImportPutsTheTerminalBack) {
  struct TCase {
    const char *Name;
    uint16_t Command;  // the command whose answer is held once the question was answered
    size_t AfterUsers; // ... and the terminal holds that many of the file's users
    const char *Says;  // how the message begins after "Загрузка не удалась!\r\n"
  } cases[] = {
      {"before any write", zkemu::CMD_GET_FREE_SIZES, 0,
       "Не удалось прочитать список пользователей прибора: ключи не записаны в прибор."},
      {"in the middle of the user rows", zkemu::CMD_USER_WRQ, 40, "Ключи не записаны в прибор.\r\nНе записаны ключи ID: "},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(ConnectWithCardUsers({4}));
    const QString file = FDir.path() + QStringLiteral("/many.conf");
    ASSERT_NO_FATAL_FAILURE(gxgui::WriteManyKeysFile(file, FDir.path() + QStringLiteral("/many.km"), 100, 299));

    const qsizetype asked = FAsked.size();
    gxgui::TFreezeProbe probe;
    bool held = false, pressed = false;
    probe.FOnTick = [&] {
      TBlurProgress *o = Page->Runner().Overlay();
      // The open box and the question about "User 4" were answered.
      if (!held && FAsked.size() >= asked + 2 && Emu->Terminal().Users().size() >= c.AfterUsers + 1) {
        Emu->SetFault(c.Command, {zkemu::TFault::Hold, 20000, true});
        held = true;
      }
      if (!pressed && held && Emu->Holds() > 0 && o && o->CancelButton()->isVisible() && o->CancelButton()->isEnabled()) {
        pressed = true;
        Screenshot(Page.get(), QStringLiteral("devicepage_import_cancel_%1.png").arg(c.AfterUsers));
        QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
        Emu->ClearFaults();
        Emu->ReleaseHolds();
      }
    };
    // Each user row answered a little late, so that the ticks see the rows go in.
    if (c.AfterUsers > 0) Emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Delay, 5});
    Expect(true, file);
    Expect(true); // "User 4" goes
    Expect(true);
    Click("AdvGlowButton2");
    probe.FOnTick = nullptr;
    Emu->ClearFaults();
    Emu->ReleaseHolds();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Загрузка не удалась!\r\n") + QString::fromUtf8(c.Says)))
        << LastText().toStdString();
    if (c.AfterUsers > 0)
      EXPECT_TRUE(LastText().endsWith(QString::fromUtf8("Пользователи прибора оставлены без изменений.")))
          << LastText().toStdString();
    std::vector<std::string> users;
    for (const zkemu::TUser &u : Emu->Terminal().Users()) users.push_back(u.UserId);
    EXPECT_EQ(users, std::vector<std::string>{"4"});
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    // The page works on: the keys are read from the terminal again.
    EXPECT_TRUE(Device->Connected());
    Emu->ClearPacketLog();
    Click("btReadKeyFull");
    EXPECT_FALSE(Emu->PacketLog().empty());
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    Page->SetCurrentDevice(nullptr);
    Device->Disconnect();
    Device.reset();
    Emu.reset();
  }
}

// The service tab changes the F22's administrator password: the terminal holds the program's
// administrator with it, as its super administrator.
TEST_F(StandaloneKeys, TheAdministratorPasswordIsChanged) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  C<QLineEdit>("edAdminPass")->setText(QStringLiteral("2468"));
  Expect(true); // "Изменить пароль админситратора?"
  Expect(true);
  Click("btAdminChangePass");
  EXPECT_EQ(LastText(), QString::fromUtf8("Пароль администратора успешно изменен!"));
  const std::optional<zkemu::TUser> admin = Emu->Terminal().FindUser(std::to_string(cAdminUser));
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->Password, "2468");
  EXPECT_EQ(admin->Privilege, 14);
}
