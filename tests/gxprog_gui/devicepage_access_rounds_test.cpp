// The access tab over rounds of work on one terminal, as an installer meets it: a new key offered
// only what the terminal keeps, the synchronisation question not asked again of a terminal whose
// keys were read or imported whole (asked once the terminal changed), and the import's question
// about the users it removes, in Russian that agrees with its number and with IDs in runs. Each is
// read back from the emulated terminal.
#include "devicepage_fixture.h"

#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

#include "uKeyEditor.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "codepage.h"
#include "uUserAccess.h"
#include "uUserPerson.h"
#include "zkterminal_fixture.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

class AccessRounds : public DevicePage {
protected:
  QTreeWidget *List() { return C<QTreeWidget>("lstViewKey"); }

  // The users the terminal holds: number and name, by number.
  std::vector<std::string> Users() {
    std::vector<std::pair<int, std::string>> byID;
    for (const zkemu::TUser &u : Emu->Terminal().Users()) byID.emplace_back(std::stoi(u.UserId), u.UserId + " " + u.Name);
    std::sort(byID.begin(), byID.end());
    std::vector<std::string> r;
    for (const auto &u : byID) r.push_back(u.second);
    return r;
  }

  void AddUser(int aID, const std::string &aName, const std::string &aPassword = "", int aPrivilege = 0) {
    zkemu::TUser u;
    u.Uid = uint16_t(aID);
    u.UserId = std::to_string(aID);
    u.Name = aName;
    u.Password = aPassword;
    u.Privilege = uint8_t(aPrivilege);
    Emu->Terminal().AddUser(u);
  }

  // An access-configuration file of the keys aFrom..aTo ("Key N", password 1000 + N), as the
  // program writes it.
  QString FileOf(int aFrom, int aTo) {
    const QString file = FDir.path() + QStringLiteral("/keys_%1_%2.conf").arg(aFrom).arg(aTo);
    gxgui::WriteManyKeysFile(file, FDir.path() + QStringLiteral("/source_%1_%2.km").arg(aFrom).arg(aTo), aFrom, aTo);
    return file;
  }

  // The page connected again to the same terminal, as "Подключить" after "Отключить" does.
  void Reconnect() {
    Page->SetCurrentDevice(nullptr);
    ASSERT_TRUE(BindAndConnect());
  }

  // The access tab entered (the questions asked then answered as queued); how many were asked.
  int EnterAccessTab() {
    const int before = int(FAsked.size());
    ShowTab("tsHelp");
    ShowTab("tsUsersMain");
    return int(FAsked.size()) - before;
  }
};

} // namespace

// "Добавить" on the standalone route, which keeps no validity dates: the new key is offered none,
// and saved as it is it goes to the terminal whole, without a word about dates left out.
TEST_F(AccessRounds, ANewKeyIsOfferedOnlyWhatTheTerminalKeeps) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsUsersMain");
  bool seen = false;
  TDateTime start = -1, end = -1;
  ExpectWindow<TfmUser>(
      [&](TfmUser *e) {
        start = DaysOfDate(Find<QDateEdit>(e->Person(), "edStart")->date());
        end = DaysOfDate(Find<QDateEdit>(e->Person(), "edExpire")->date());
        Find<QLineEdit>(e->Person(), "edUserName")->setText(QString::fromUtf8("Сидоров"));
        Find<QLineEdit>(e->Access(), "edCard")->setText(QStringLiteral("654321"));
        e->resize(e->sizeHint().expandedTo(QSize(820, 560)));
        QCoreApplication::processEvents();
        Screenshot(e, QStringLiteral("keyeditor_standalone_new_key_no_dates.png"));
        e->PressSave();
        if (e->isVisible()) e->reject();
      },
      &seen);
  C<QAction>("miAddCard")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  EXPECT_TRUE(FAsked.isEmpty()) << FAsked.last().Text.toStdString();
  const std::optional<zkemu::TUser> u = Emu->Terminal().FindUser("2");
  ASSERT_TRUE(u);
  EXPECT_EQ(CodePage::AnsiToString(QByteArray::fromStdString(u->Name)), QString::fromUtf8("Сидоров"));
  EXPECT_EQ(u->Card, 654321u);
  ASSERT_EQ(List()->topLevelItemCount(), 1);
}

// The question "Синхронизировать?" is asked of a terminal whose keys are not known to be the
// cache's. A terminal with an administrator (kept on the terminal, not a key), 50 users, passwords,
// cards and fingers: read whole once, it is not asked about again at the next connection; nor after
// an import; once a user is enrolled at the terminal meanwhile, it is. The import and the read each
// come where only they can have put the cache in step: the import after keys only taken as
// synchronised, the read after a second administrator was enrolled at the terminal.
TEST_F(AccessRounds, AReconnectAfterACompleteReadOrImportAsksNothing) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  zkemu::FillMadeUp(Emu->Terminal(), 50, 0);
  Device->SetDataSetIsSynchronized(false);
  ASSERT_TRUE(BindAndConnect());
  Expect(true); // "Синхронизировать?"
  ASSERT_EQ(EnterAccessTab(), 1);
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("ВНИМАНИЕ! Необходимо провести синхронизацию ключей! Синхронизировать?"));
  ASSERT_EQ(List()->topLevelItemCount(), 49);

  ASSERT_NO_FATAL_FAILURE(Reconnect());
  EXPECT_EQ(EnterAccessTab(), 0) << FAsked.last().Text.toStdString();
  EXPECT_EQ(List()->topLevelItemCount(), 49);

  // The program started again (a device object of its own, the cache as left on disk): keys only
  // taken as synchronised, then an import that replaces every user but the administrator.
  Page->SetCurrentDevice(nullptr);
  Device->Disconnect();
  TZKDevice probe(0, Emu->Port(), QStringLiteral("127.0.0.1"), tpStandalone);
  probe.SetClock(Clock);
  std::unique_ptr<TBIODevice> made = probe.CreateCorrectBIOClass();
  Device.reset(qobject_cast<TZKDevice *>(made.release()));
  ASSERT_TRUE(Device);
  PrepareDevice(*Device);
  Device->SetDataSetIsSynchronized(false);
  ASSERT_TRUE(BindAndConnect());
  Expect(false); // "Синхронизировать?"
  Expect(true);  // "Считать ключи синхронизированными?"
  ASSERT_EQ(EnterAccessTab(), 2);
  const QString file = FileOf(5, 7);
  Expect(true, file);
  Expect(true); // the users the file has no key for
  Expect(true);
  Click("AdvGlowButton2");
  // (With a word on the dates the route left out.)
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Импорт успешно завершен."))) << LastText().toStdString();
  EXPECT_EQ(Users(), (std::vector<std::string>{"1 User 1", "5 Key 5", "6 Key 6", "7 Key 7"}));
  ASSERT_NO_FATAL_FAILURE(Reconnect());
  EXPECT_EQ(EnterAccessTab(), 0) << FAsked.last().Text.toStdString();
  EXPECT_EQ(List()->topLevelItemCount(), 3);

  // A second administrator enrolled at the terminal: asked; read whole, not asked again.
  AddUser(61, "Boss", "6161", 14);
  ASSERT_NO_FATAL_FAILURE(Reconnect());
  Expect(true); // "Синхронизировать?"
  EXPECT_EQ(EnterAccessTab(), 1);
  EXPECT_EQ(List()->topLevelItemCount(), 3);
  ASSERT_NO_FATAL_FAILURE(Reconnect());
  EXPECT_EQ(EnterAccessTab(), 0) << FAsked.last().Text.toStdString();

  // A user enrolled at the terminal meanwhile: asked again.
  AddUser(60, "Late", "6060");
  ASSERT_NO_FATAL_FAILURE(Reconnect());
  Expect(false); // "Синхронизировать?"
  Expect(false); // "Считать ключи синхронизированными?"
  EXPECT_EQ(EnterAccessTab(), 2);
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Считать ключи синхронизированными?"));
}

// Before an import removes the terminal's users the file has no key for, it names them: IDs in runs,
// words that agree with the number. "Нет" leaves the terminal as it was; "Да" removes them.
TEST_F(AccessRounds, TheImportsQuestionNamesRunsInAgreeingWords) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  AddUser(7, "Seven");
  ASSERT_TRUE(BindAndConnect());
  const QString file = FileOf(5, 5);
  Expect(true, file);
  Expect(false); // the question
  Click("AdvGlowButton2");
  EXPECT_EQ(LastText(),
            QString::fromUtf8("В файле нет ключей 1 пользователя прибора (ID: 7).\r\nИмпорт удалит его из прибора. Продолжить?"));
  EXPECT_EQ(Users(), (std::vector<std::string>{"7 Seven"}));

  // Two hundred more enrolled at the terminal.
  for (int id = 100; id <= 299; ++id) AddUser(id, "U" + std::to_string(id));
  Expect(true, file);
  Expect(true); // the question
  Expect(true); // the result
  Click("AdvGlowButton2");
  ASSERT_GE(FAsked.size(), 2);
  EXPECT_EQ(FAsked[FAsked.size() - 2].Text,
            QString::fromUtf8("В файле нет ключей 201 пользователя прибора (ID: 7, 100–299).\r\nИмпорт удалит их из "
                              "прибора. Продолжить?"));
  // (With a word on the dates the route left out.)
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Импорт успешно завершен."))) << LastText().toStdString();
  EXPECT_EQ(Users(), (std::vector<std::string>{"5 Key 5"}));
}

// "Считать ключ с прибора" after a connection (whose comparison of counts read the terminal's user
// list) reads the key from the terminal: a user renamed at the terminal since comes with the new
// name, in the list and the cache.
TEST_F(AccessRounds, AKeyReadAgainAfterAConnectionIsTheTerminals) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  AddUser(4, "Old", "4444");
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  // (Taken as synchronised, as "Считать ключи синхронизированными?" answered "Да" does.)
  Device->SetDataSetIsSynchronized(true);
  ASSERT_NO_FATAL_FAILURE(Reconnect());
  ShowTab("tsUsersMain");
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  AddUser(4, "New", "4444");
  List()->setCurrentItem(List()->topLevelItem(0));
  Expect(true); // "Считать выделенный ключ с прибора?"
  Expect(true); // the result
  Page->findChild<QMenu *>(QStringLiteral("pmViewKey"))->findChild<QAction *>(QStringLiteral("miSyncKey"))->trigger();
  EXPECT_EQ(LastText(), QString::fromUtf8("Ключ синхронизирован!"));
  ASSERT_TRUE(List()->currentItem());
  EXPECT_EQ(List()->currentItem()->text(0), QStringLiteral("0004 New"));
  const std::unique_ptr<TBIOKey> cached = Device->KeysCash()->GetValue(4, false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Name(), QStringLiteral("New"));
}
