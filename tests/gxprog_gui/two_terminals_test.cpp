// Two emulated standalone terminals side by side on 127.0.0.x, as an installer meets them: one
// behind a port forward that tells another's port or address as its own, and two left at the
// factory number 1. Whatever the utility does goes to the terminal of the list entry connected,
// read back from both emulators; each terminal's keys are shown from a cache of its own.
#include "gxprog_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>

#include <optional>

#include "DeviceFrameUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "serverrun.h"
#include "zkemulator.h"
#include "zkterminal_fixture.h"

using namespace gxgui;

namespace {

// An F22 with number 1 on aHost (aPort; 0: any free one), serial number aSerial, users aUsers
// named aPrefix + their number, telling its own address and port.
std::unique_ptr<zkemu::TZKEmulator> StartTerminal(const std::string &aHost, int aPort, const std::string &aSerial,
                                                  std::initializer_list<int> aUsers, const std::string &aPrefix) {
  zkemu::TEmulatorSettings s = QuickTerminalSettings();
  s.Host = aHost;
  s.Port = aPort;
  std::unique_ptr<zkemu::TZKEmulator> emu;
  StartF22Terminal(emu, s);
  if (!emu) return nullptr;
  emu->Terminal().SetOption("~SerialNumber", aSerial);
  emu->Terminal().SetOption("IPAddress", aHost);
  emu->Terminal().SetOption("UDPPort", std::to_string(emu->Port()));
  for (int i : aUsers) {
    zkemu::TUser u;
    u.Uid = uint16_t(i);
    u.UserId = std::to_string(i);
    u.Name = aPrefix + std::to_string(i);
    emu->Terminal().AddUser(u);
  }
  return emu;
}

// What a terminal holds, user by user: number, name and whether it is enabled.
std::vector<std::string> UsersOf(zkemu::TZKEmulator &aEmu) {
  std::vector<std::string> r;
  for (const zkemu::TUser &u : aEmu.Terminal().Users())
    r.push_back(u.UserId + " " + u.Name + ((u.Privilege & 1) ? " off" : " on"));
  return r;
}

class TwoTerminals : public GXProgTest {
protected:
  void TearDown() override {
    GXProgTest::TearDown();
    FA.reset();
    FB.reset();
  }

  // The standard list file with the entries (ID 1 each: the terminals' own number) in this order.
  struct TEntry {
    QString Alias;
    QString Host;
    int Port;
  };
  void WriteList(const std::vector<TEntry> &aEntries) {
    QString text = QStringLiteral("{\"Count\":%1").arg(aEntries.size());
    for (size_t i = 0; i < aEntries.size(); ++i) {
      const QString device = QStringLiteral("{\"ID\":1,\"IPAddr\":\"%1\",\"Port\":%2,\"IsOpros\":true,\"Alias\":\"%3\","
                                            "\"DriverClass\":\"VeskGX F22\",\"DateAddons\":\"\"}")
                                 .arg(aEntries[i].Host)
                                 .arg(aEntries[i].Port)
                                 .arg(aEntries[i].Alias);
      text += QStringLiteral(",\"Device%1\":\"%2\"").arg(i).arg(QString(device).replace(QLatin1Char('"'), QStringLiteral("\\\"")));
    }
    text += QLatin1Char('}');
    QDir().mkpath(Path("DevConf/GX"));
    QFile f(Path("DevConf/GX/devices.bio"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }

  // The list row named aAlias connected as the installer does it: selected, then Enter.
  void ConnectRow(TMainForm *f, const QString &aAlias) {
    QTableView *view = f->sgDeviceList();
    const int col = f->DeviceGrid()->ColumnByHeader(QStringLiteral("Прибор"));
    std::optional<int> row;
    for (int r = 0; r < view->model()->rowCount(); ++r)
      if (view->model()->index(r, col).data().toString() == aAlias) row = r;
    ASSERT_TRUE(row) << aAlias.toStdString();
    view->selectRow(*row);
    Key(view, Qt::Key_Return);
    ASSERT_TRUE(f->CurrentDevice());
    ASSERT_TRUE(f->CurrentDevice()->Connected()) << f->CurrentDevice()->LastError().Msg.toStdString();
    ASSERT_EQ(f->CurrentDevice()->Alias(), aAlias);
    // The reads the connection starts in the background are over.
    ASSERT_TRUE(WaitFor([f] { return PageOf(f)->AsyncPending() == 0; }));
  }

  template <class T> T *C(TMainForm *f, const char *aName) {
    T *w = PageOf(f)->findChild<T *>(QString::fromLatin1(aName));
    EXPECT_TRUE(w) << aName;
    return w;
  }
  QTreeWidget *List(TMainForm *f) { return C<QTreeWidget>(f, "lstViewKey"); }
  QStringList Rows(TMainForm *f) {
    QStringList rows;
    for (int i = 0; i < List(f)->topLevelItemCount(); ++i) rows << List(f)->topLevelItem(i)->text(0);
    rows.sort();
    return rows;
  }
  // The access tab opened (its questions answered as queued before).
  void OpenAccessTab(TMainForm *f) {
    auto *pager = C<QTabWidget>(f, "PagerMain");
    pager->setCurrentWidget(C<QWidget>(f, "tsHelp"));
    pager->setCurrentWidget(C<QWidget>(f, "tsUsersMain"));
    QCoreApplication::processEvents();
  }
  void SelectKey(TMainForm *f, int aID) {
    auto *id = C<QLineEdit>(f, "edKeyID");
    id->setText(QString::number(aID));
    emit id->textEdited(id->text());
  }

  std::unique_ptr<zkemu::TZKEmulator> FA, FB;
};

// What terminal A tells of its network: B's port, B's address (B then listens at A's port number
// on another address), or a port where nothing listens.
struct TReportCase {
  const char *Name;
  enum { PortOfB, AddressOfB, PortOfNobody } Told;
};

class TerminalTellsAnotherPlace : public TwoTerminals, public ::testing::WithParamInterface<TReportCase> {};

} // namespace

// Terminal A, behind a port forward, tells a port or address that is not where the installer's
// entry reaches it. The synchronisation that the access tab offers, the deletion of key 0004 and a
// read after it all go to A: B is never connected to, and the status bar names A's address.
TEST_P(TerminalTellsAnotherPlace, EveryJobGoesToTheListedTerminal) {
  const TReportCase c = GetParam();
  FA = StartTerminal("127.0.0.1", 0, "GXTWOA000001", {1, 2, 3, 4, 5}, "A-");
  ASSERT_TRUE(FA);
  switch (c.Told) {
  case TReportCase::PortOfB:
    FB = StartTerminal("127.0.0.1", 0, "GXTWOB000002", {1, 2, 3, 4, 5}, "B-");
    ASSERT_TRUE(FB);
    FA->Terminal().SetOption("UDPPort", std::to_string(FB->Port()));
    break;
  case TReportCase::AddressOfB:
    // B on another address, at A's own port number.
    FB = StartTerminal("127.0.0.67", FA->Port(), "GXTWOB000002", {1, 2, 3, 4, 5}, "B-");
    ASSERT_TRUE(FB);
    FA->Terminal().SetOption("IPAddress", "127.0.0.67");
    break;
  case TReportCase::PortOfNobody:
    FB = StartTerminal("127.0.0.1", 0, "GXTWOB000002", {1, 2, 3, 4, 5}, "B-");
    ASSERT_TRUE(FB);
    FA->Terminal().SetOption("UDPPort", std::to_string(serverrun::FreePort()));
    break;
  }
  const std::vector<std::string> bBefore = UsersOf(*FB);
  ASSERT_NO_FATAL_FAILURE(WriteList({{QStringLiteral("Вход А"), QStringLiteral("127.0.0.1"), FA->Port()}}));
  TMainForm *f = Start();
  ASSERT_NO_FATAL_FAILURE(ConnectRow(f, QStringLiteral("Вход А")));
  const QString status = QStringLiteral(" Текущий прибор: F22 [ID: 1; IP: 127.0.0.1]");
  EXPECT_EQ(f->StatusPanel(2)->text(), status);

  // "Да" to the synchronisation: A's keys are read.
  Expect(true);
  OpenAccessTab(f);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QString::fromUtf8("ВНИМАНИЕ! Необходимо провести синхронизацию ключей! Синхронизировать?"));
  EXPECT_EQ(Rows(f), QStringList({"0001 A-1", "0002 A-2", "0003 A-3", "0004 A-4", "0005 A-5"}));
  ASSERT_TRUE(f->CurrentDevice()->Connected());
  EXPECT_TRUE(f->CurrentDevice()->DataSetIsSynchronized());
  // The configuration tab shows what the terminal tells; the connection stays where it was.
  EXPECT_EQ(C<QLineEdit>(f, "edNewPort")->text(), QString::number(f->CurrentDevice()->NetPort()));
  EXPECT_EQ(f->CurrentDevice()->Port(), FA->Port());
  EXPECT_EQ(f->CurrentDevice()->IPAddr(), QStringLiteral("127.0.0.1"));

  // "Удалить" key 0004.
  SelectKey(f, 4);
  ASSERT_EQ(List(f)->selectedItems().size(), 1);
  Expect(true); // "Удалить выделенный ключ?"
  C<QPushButton>(f, "btDeleteKey")->click();
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Удалить выделенный ключ?"));
  EXPECT_FALSE(FA->Terminal().FindUser("4"));
  EXPECT_EQ(UsersOf(*FB), bBefore);

  // "Считать ключи из прибора" reads A again, with a user enrolled there meanwhile.
  zkemu::TUser six;
  six.Uid = 6;
  six.UserId = "6";
  six.Name = "A-6";
  FA->Terminal().AddUser(six);
  C<QPushButton>(f, "btReadKeyFull")->click();
  EXPECT_EQ(Rows(f), QStringList({"0001 A-1", "0002 A-2", "0003 A-3", "0005 A-5", "0006 A-6"}));
  EXPECT_EQ(f->StatusPanel(2)->text(), status);
  EXPECT_TRUE(f->CurrentDevice()->Connected());
  // The other terminal was never connected to.
  EXPECT_EQ(FB->AcceptedConnections(), 0);
  EXPECT_EQ(UsersOf(*FB), bBefore);
  if (c.Told == TReportCase::PortOfB) {
    Settle(50);
    Screenshot(f, QStringLiteral("gxprog_two_terminals_forwarded.png"));
  }
}

INSTANTIATE_TEST_SUITE_P(Told, TerminalTellsAnotherPlace,
                         ::testing::Values(TReportCase{"PortOfB", TReportCase::PortOfB},
                                           TReportCase{"AddressOfB", TReportCase::AddressOfB},
                                           TReportCase{"PortOfNobody", TReportCase::PortOfNobody}),
                         [](const ::testing::TestParamInfo<TReportCase> &aInfo) { return std::string(aInfo.param.Name); });

// The terminal cannot be connected again while the keys are read (the read ends with a new
// connection): the synchronisation says the connection is gone instead of marking the keys
// synchronised, and the window shows no connected device.
TEST_F(TwoTerminals, ASynchronisationThatLosesTheTerminalSaysSo) {
  FA = StartTerminal("127.0.0.1", 0, "GXTWOA000001", {1, 2, 3}, "A-");
  ASSERT_TRUE(FA);
  ASSERT_NO_FATAL_FAILURE(WriteList({{QStringLiteral("Вход А"), QStringLiteral("127.0.0.1"), FA->Port()}}));
  TMainForm *f = Start();
  ASSERT_NO_FATAL_FAILURE(ConnectRow(f, QStringLiteral("Вход А")));
  FA->RefuseConnections(60000);
  Expect(true); // "Синхронизировать?"
  Expect(true); // the connection is gone
  OpenAccessTab(f);
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Caption, QString::fromUtf8("Синхронизация ключей"));
  EXPECT_EQ(FAsked[1].Text, QString::fromUtf8("Связь с прибором Вход А потеряна!\r\nПроверьте что прибор включен и "
                                               "подключен к сети!"));
  EXPECT_FALSE(f->CurrentDevice()->Connected());
  EXPECT_FALSE(f->CurrentDevice()->DataSetIsSynchronized());
  EXPECT_EQ(f->StatusPanel(2)->text(), QStringLiteral(" Текущий прибор: нет подключения"));
}

// "Синхронизировать все" sets the clock of every terminal in the list that answers, says how many
// took it, and leaves the row the installer had chosen chosen again (not the last one it went
// through).
TEST_F(TwoTerminals, SynchronisingAllSetsEveryClockAndKeepsTheChosenRow) {
  FA = StartTerminal("127.0.0.1", 0, "GXTWOA000001", {1}, "A-");
  FB = StartTerminal("127.0.0.69", 0, "GXTWOB000002", {1}, "B-");
  ASSERT_TRUE(FA && FB);
  for (zkemu::TZKEmulator *e : {FA.get(), FB.get()}) e->Terminal().SetClock({2001, 2, 3, 4, 5, 6});
  // The third entry's port has nobody behind it: it is counted as a terminal, not as synchronised.
  ASSERT_NO_FATAL_FAILURE(WriteList({{QStringLiteral("Вход А"), QStringLiteral("127.0.0.1"), FA->Port()},
                                     {QStringLiteral("Вход Б"), QStringLiteral("127.0.0.69"), FB->Port()},
                                     {QStringLiteral("Вход В"), QStringLiteral("127.0.0.1"), serverrun::FreePort()}}));
  TMainForm *f = Start();
  QTableView *view = f->sgDeviceList();
  const int col = f->DeviceGrid()->ColumnByHeader(QStringLiteral("Прибор"));
  const auto chosen = [view, col] {
    const QModelIndexList rows = view->selectionModel()->selectedRows(col);
    return rows.size() == 1 && view->currentIndex().row() == rows[0].row() ? rows[0].data().toString() : QString();
  };
  ASSERT_EQ(view->model()->rowCount(), 3);
  for (int r = 0; r < 3; ++r)
    if (view->model()->index(r, col).data().toString() == QStringLiteral("Вход Б")) {
      view->selectRow(r);
      view->setCurrentIndex(view->model()->index(r, 0));
    }
  ASSERT_EQ(chosen(), QStringLiteral("Вход Б"));
  ASSERT_NE(view->model()->index(2, col).data().toString(), QStringLiteral("Вход Б"));
  Expect(true); // "Синхронизировать время у всех приборов?"
  Expect(true); // the count
  Find<QAction>(f, "acAllSynchronization")->trigger();
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Синхронизировать время у всех приборов?"));
  EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Синхронизация приборного времени"));
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Время синхронизированно у 2 приборов!"));
  const int year = QDate::currentDate().year();
  EXPECT_GE(FA->Terminal().Now().Year, year - 1);
  EXPECT_GE(FB->Terminal().Now().Year, year - 1);
  EXPECT_EQ(chosen(), QStringLiteral("Вход Б"));
  EXPECT_FALSE(f->CurrentDevice());
  Screenshot(f, QStringLiteral("gxprog_synchronised_all.png"));
}

// Two terminals left at the factory number 1, with users of their own, each in the list. A is
// synchronised; B then shows none of A's keys, whether its questions are answered "Нет" and "Нет" or
// it is synchronised, and a mass edit writes B's own keys; A's keys come back with A. Each has a
// cache file of its own.
TEST_F(TwoTerminals, TerminalsOfOneNumberKeepTheirKeysApart) {
  FA = StartTerminal("127.0.0.1", 0, "GXTWOA000001", {1, 2, 3, 4, 5}, "A-");
  FB = StartTerminal("127.0.0.68", 0, "GXTWOB000002", {2, 5, 7}, "B-");
  ASSERT_TRUE(FA && FB);
  const std::vector<std::string> aBefore = UsersOf(*FA), bBefore = UsersOf(*FB);
  ASSERT_NO_FATAL_FAILURE(WriteList({{QStringLiteral("Вход А"), QStringLiteral("127.0.0.1"), FA->Port()},
                                     {QStringLiteral("Вход Б"), QStringLiteral("127.0.0.68"), FB->Port()}}));
  TMainForm *f = Start();
  ASSERT_NO_FATAL_FAILURE(ConnectRow(f, QStringLiteral("Вход А")));
  Expect(true); // "Синхронизировать?"
  OpenAccessTab(f);
  ASSERT_EQ(Rows(f).size(), 5);

  ASSERT_NO_FATAL_FAILURE(ConnectRow(f, QStringLiteral("Вход Б")));
  EXPECT_EQ(f->StatusPanel(2)->text(), QStringLiteral(" Текущий прибор: F22 [ID: 1; IP: 127.0.0.68]"));
  ExpectBox(TqvkDialogRequest::anNo, TqvkDialogRequest::anNo); // "Синхронизировать?"
  ExpectBox(TqvkDialogRequest::anNo, TqvkDialogRequest::anNo); // "Считать ключи синхронизированными?"
  OpenAccessTab(f);
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Считать ключи синхронизированными?"));
  // Nothing of A's: no key to pick for an edit.
  EXPECT_EQ(Rows(f), QStringList());
  EXPECT_EQ(C<QLabel>(f, "lbCount")->text(), QString::fromUtf8("Всего: 0"));
  EXPECT_FALSE(C<QPushButton>(f, "btChangeKey")->isEnabled());
  EXPECT_EQ(UsersOf(*FB), bBefore);
  Screenshot(f, QStringLiteral("gxprog_two_terminals_second_unsynchronised.png"));

  // Synchronised, B's keys; a mass edit of 0002 and 0005 (disabled) writes B's own names.
  Expect(true); // "Синхронизировать?"
  OpenAccessTab(f);
  ASSERT_EQ(Rows(f), QStringList({"0002 B-2", "0005 B-5", "0007 B-7"}));
  QTreeWidget *list = List(f);
  list->clearSelection();
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (!list->topLevelItem(i)->text(0).startsWith(QLatin1String("0007")))
      list->setCurrentItem(list->topLevelItem(i), 0, QItemSelectionModel::Select);
  ASSERT_EQ(list->selectedItems().size(), 2);
  Expect(true); // "Выделено несколько ключей..."
  C<QPushButton>(f, "btChangeKey")->click();
  C<QCheckBox>(f, "chbUserActiv")->click();
  ASSERT_FALSE(C<QCheckBox>(f, "chbUserActiv")->isChecked());
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(true); // the result
  C<QPushButton>(f, "btnSaveMultiEdit")->click();
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Ключи успешно изменены!"));
  EXPECT_EQ(UsersOf(*FB), std::vector<std::string>({"2 B-2 off", "5 B-5 off", "7 B-7 on"}));
  EXPECT_EQ(UsersOf(*FA), aBefore);

  // A again: its own keys, synchronised as they were left.
  ASSERT_NO_FATAL_FAILURE(ConnectRow(f, QStringLiteral("Вход А")));
  const int asked = int(FAsked.size());
  OpenAccessTab(f);
  EXPECT_EQ(int(FAsked.size()), asked);
  EXPECT_EQ(Rows(f), QStringList({"0001 A-1", "0002 A-2", "0003 A-3", "0004 A-4", "0005 A-5"}));
  EXPECT_EQ(UsersOf(*FA), aBefore);

  const QStringList caches = QDir(Path("DevConf/GX/DeviceCash")).entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name);
  EXPECT_EQ(caches, QStringList({"1_GXTWOA000001.db", "1_GXTWOB000002.db"}));
}

namespace {

// The key cache file under a terminal's own name records another terminal's serial number (copied
// in from elsewhere): the installer is told once, in a box, and the file stays byte for byte as it
// was; nothing of its keys is shown as this terminal's.
TEST_F(TwoTerminals, ACacheFileThatNamesAnotherTerminalIsToldAndLeftAsItIs) {
  FA = StartTerminal("127.0.0.1", 0, "GXTWOA000001", {1, 2}, "A-");
  ASSERT_TRUE(FA);
  const QString file = Path("DevConf/GX/DeviceCash/1_GXTWOA000001.db");
  {
    TZKDeviceF22 other;
    other.SetClock(TqvkClock::System());
    other.KeysCash()->SetFilePath(Path("DevConf/GX/DeviceCash/1_GXTWOA000001.km"));
    ASSERT_TRUE(other.KeysCash()->SetOwnerSerial(QStringLiteral("GXOTHER00009")));
    std::unique_ptr<TBIOKey> k = other.CreateNewKey();
    k->SetID(9);
    k->SetOwner(QStringLiteral("Other 9"));
    ASSERT_TRUE(other.KeysCash()->AddKey(k.get()));
  }
  const auto bytes = [&file] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray before = bytes();
  ASSERT_FALSE(before.isEmpty());
  const std::vector<std::string> users = UsersOf(*FA);
  ASSERT_NO_FATAL_FAILURE(WriteList({{QStringLiteral("Вход А"), QStringLiteral("127.0.0.1"), FA->Port()}}));
  TMainForm *f = Start();
  Expect(true); // the box about the file
  ASSERT_NO_FATAL_FAILURE(ConnectRow(f, QStringLiteral("Вход А")));
  ASSERT_FALSE(FAsked.isEmpty());
  const TqvkDialogRequest told = FAsked.last();
  EXPECT_EQ(told.Caption, QString::fromUtf8("Ключи прибора"));
  EXPECT_EQ(told.Text, QString::fromUtf8("Файл ключей «%1» принадлежит другому прибору (серийный номер GXOTHER00009), а "
                                         "подключен прибор с серийным номером GXTWOA000001.\r\nФайл оставлен без "
                                         "изменений и не используется: ключи прибора не сохраняются в программе между "
                                         "сеансами. Чтобы они сохранялись, уберите этот файл из папки и подключитесь к "
                                         "прибору снова.")
                           .arg(QDir::toNativeSeparators(file)))
      << told.Text.toStdString();
  // Nothing of the other terminal's keys is this one's.
  EXPECT_EQ(f->CurrentDevice()->KeysCash()->GetValue(9, false), nullptr);
  EXPECT_EQ(Rows(f), QStringList());
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(UsersOf(*FA), users);
}

// The key cache file under a terminal's own name cannot be opened at all (no database; a folder in
// its place): the installer is told once, at the connection, which file and why; the file stays as
// it was, and using the keys afterwards tells nothing more.
TEST_F(TwoTerminals, ACacheFileThatCannotBeOpenedIsToldOnceWithItsReason) {
  struct TCase {
    const char *Name;
    bool Folder;
    QString Reason;
  } cases[] = {{"no database", false, QString::fromUtf8("файл не является базой данных ключей")},
               {"a folder", true, QString::fromUtf8("файл не удалось открыть (нет доступа к файлу или к его папке)")}};
  FA = StartTerminal("127.0.0.1", 0, "GXTWOA000001", {1, 2}, "A-");
  ASSERT_TRUE(FA);
  ASSERT_NO_FATAL_FAILURE(WriteList({{QStringLiteral("Вход А"), QStringLiteral("127.0.0.1"), FA->Port()}}));
  const QString file = Path("DevConf/GX/DeviceCash/1_GXTWOA000001.db");
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QDir(Path("DevConf/GX/DeviceCash")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Path("DevConf/GX/DeviceCash")));
    QByteArray before;
    if (c.Folder) {
      ASSERT_TRUE(QDir().mkpath(file));
    } else {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      before = QByteArray("these are no keys of a terminal\n").repeated(64);
      f.write(before);
    }
    FAsked.clear();
    TMainForm *f = Start();
    Expect(true); // the box about the file
    ASSERT_NO_FATAL_FAILURE(ConnectRow(f, QStringLiteral("Вход А")));
    ASSERT_EQ(FAsked.size(), 1);
    EXPECT_EQ(FAsked[0].Caption, QString::fromUtf8("Ключи прибора"));
    EXPECT_EQ(FAsked[0].Type, TqvkDialogRequest::mtWarning);
    EXPECT_EQ(FAsked[0].Text, QString::fromUtf8("Файл ключей «%1» не удалось открыть: %2.\r\nКлючи прибора не сохраняются в "
                                                "программе между сеансами. Чтобы они сохранялись, исправьте или уберите "
                                                "этот файл и подключитесь к прибору снова.")
                                  .arg(QDir::toNativeSeparators(file), c.Reason));
    // The keys are used as the page uses them (the access tab asks to synchronise them: no, and
    // no): nothing more is said of the file.
    Expect(false);
    Expect(false);
    OpenAccessTab(f);
    int told = 0;
    for (const TqvkDialogRequest &r : FAsked) told += r.Text.contains(QString::fromUtf8("Файл ключей")) ? 1 : 0;
    EXPECT_EQ(told, 1);
    if (c.Folder) {
      EXPECT_TRUE(QFileInfo(file).isDir());
    } else {
      QFile g(file);
      ASSERT_TRUE(g.open(QIODevice::ReadOnly));
      EXPECT_EQ(g.readAll(), before);
    }
    FForm.reset();
  }
}

} // namespace
