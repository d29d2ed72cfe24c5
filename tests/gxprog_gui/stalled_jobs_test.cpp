// Jobs on a standalone terminal that stops answering part way (the emulator takes the command and
// holds its answer: the terminal did the work, the utility does not hear of it) or whose stall the
// overlay's Cancel ends. What the window says must agree with what an outside reader then finds on
// the terminal, and the key cache must follow the terminal: "успешно" only for work the terminal
// did, "не сохранен" only for work it did not do, and where the outcome is not known the window
// says so.
#include "devicepage_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "uKeyEditor.h"
#include "bwTypes.h"
#include "codepage.h"
#include "uTimeWindowList.h"
#include "uUserAccess.h"
#include "uUserPerson.h"
#include "uZKStandaloneSDK.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

class StalledJobs : public DevicePage {
protected:
  void TearDown() override {
    if (Emu) {
      Emu->ClearFaults();
      Emu->ReleaseHolds();
    }
    DevicePage::TearDown();
  }

  // A connected F22 whose users are aUsers (ID, name, password, card), read into the list; the
  // driver waits aTimeoutMs for an answer.
  void Connect(const std::vector<std::tuple<int, const char *, const char *, uint32_t>> &aUsers, int aTimeoutMs = 3000) {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    for (const auto &[id, name, password, card] : aUsers) {
      zkemu::TUser u;
      u.Uid = uint16_t(id);
      u.UserId = std::to_string(id);
      u.Name = CodePage::StringToAnsi(QString::fromUtf8(name)).toStdString();
      u.Password = password;
      u.Card = card;
      Emu->Terminal().AddUser(u);
      Emu->Terminal().SetVerifyMode(uint16_t(id), card ? 139 : 131);
    }
    ASSERT_NO_FATAL_FAILURE(ConnectAndRead(aTimeoutMs));
  }
  // The page connected to the emulated terminal, its keys read into the list; the driver then
  // waits aTimeoutMs for an answer.
  void ConnectAndRead(int aTimeoutMs) {
    ASSERT_TRUE(BindAndConnect());
    Device->SetDataSetIsSynchronized(true);
    ShowTab("tsUsersMain");
    Expect(true); // whatever the read says, if anything
    Click("btReadKeyFull");
    FAnswers.clear();
    FAsked.clear();
    // (After the read: a read with templates connects again, with a control of its own.)
    SetTimeout(aTimeoutMs);
  }

  void SetTimeout(int aMs) {
    auto *sdk = qobject_cast<TZKStandaloneSDK *>(Device->Transport());
    ASSERT_TRUE(sdk);
    sdk->Control()->SetTimeout(aMs);
  }

  QTreeWidget *List() { return C<QTreeWidget>("lstViewKey"); }
  QTreeWidgetItem *Row(int aID) {
    const QString prefix = ZeroPad(aID, 4) + QLatin1Char(' ');
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0).startsWith(prefix)) return List()->topLevelItem(i);
    return nullptr;
  }

  // The terminal's users that are keys (not administrators), as the cache would hold them.
  QString TerminalKeys() {
    QStringList lines;
    for (const zkemu::TUser &u : Emu->Terminal().Users())
      if ((u.Privilege >> 1) == 0)
        lines << QStringLiteral("%1 %2 pw=%3 card=%4 on=%5")
                     .arg(QString::fromStdString(u.UserId),
                          CodePage::AnsiToString(QByteArray::fromStdString(u.Name)),
                          QString::fromStdString(u.Password))
                     .arg(u.Card)
                     .arg((u.Privilege & 1) == 0);
    lines.sort();
    return lines.join(QLatin1Char('\n'));
  }
  QString CachedKeys() {
    QStringList lines;
    TBIOKeyList *cache = Device->KeysCash();
    for (int id : cache->Items()) {
      std::unique_ptr<TBIOKey> k = cache->GetValue(id, false);
      if (!k) continue;
      lines << QStringLiteral("%1 %2 pw=%3 card=%4 on=%5")
                   .arg(id)
                   .arg(k->Name(), k->Passw(), k->CodeCard().isEmpty() ? QStringLiteral("0") : k->CodeCard())
                   .arg(k->Enabled() == 1);
    }
    lines.sort();
    return lines.join(QLatin1Char('\n'));
  }
  // What an outside reader finds on the terminal: every user with its windows and identification
  // type, the windows, the counts of templates and records.
  std::string TerminalState() {
    std::ostringstream o;
    std::vector<zkemu::TUser> users = Emu->Terminal().Users();
    std::sort(users.begin(), users.end(), [](const zkemu::TUser &a, const zkemu::TUser &b) { return a.UserId < b.UserId; });
    for (const zkemu::TUser &u : users) {
      const zkemu::TUserTz tz = Emu->Terminal().UserTz(u.Uid);
      o << u.UserId << " " << u.Name << " pw=" << u.Password << " card=" << u.Card << " pri=" << int(u.Privilege)
        << " tz=" << tz.Flag << ":" << tz.Zones[0] << "," << tz.Zones[1] << "," << tz.Zones[2]
        << " vm=" << int(Emu->Terminal().VerifyMode(u.Uid)) << "\n";
    }
    for (int n = 1; n <= 50; ++n) {
      const std::string w = Emu->Terminal().TimeZone(n);
      if (w != std::string(w.size(), '\0')) {
        o << "window " << n << ":";
        for (unsigned char c : w) o << " " << int(c);
        o << "\n";
      }
    }
    o << "templates " << Emu->Terminal().Templates().size() << " records " << Emu->Terminal().AttRecords().size()
      << "/" << Emu->Terminal().OpRecords().size() << "\n";
    return o.str();
  }

  // An access-configuration file of aCount password keys from ID aFrom on, in the standard
  // windows (built as text: a cache of thousands of keys is not needed for it).
  static QString PasswordKeysFile(int aFrom, int aCount) {
    TZKDeviceF22 source;
    source.SetClock(TqvkClock::System());
    source.SheduleCash()->InitShedules();
    std::unique_ptr<TBIOKey> k = source.CreateNewKey();
    QString text = source.SheduleCash()->AsText() + QChar(1) + k->PropInfoAsText();
    for (int id = aFrom; id < aFrom + aCount; ++id) {
      k->SetID(id);
      k->SetOwner(QStringLiteral("Key%1").arg(id));
      k->SetEnabledBool(true);
      k->SetAC(131);
      k->SetPassw(QString::number(1000 + id % 9000));
      k->SetShedule(0, AlwaysWeekMask());
      k->SetStart(0);
      k->SetFinish(0);
      text += QStringLiteral("\r\n") + k->AsText();
    }
    return text;
  }
  // The file chosen when a job asks for one, with aText in it.
  void WriteFile(const QString &aText) {
    FOpenFile = FDir.path() + QStringLiteral("/import.conf");
    QFile out(FOpenFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(CodePage::StringToAnsi(aText));
  }
  // The terminal's administrator (user 1, the only one it has).
  void Admin() {
    zkemu::TUser admin;
    admin.Uid = 1;
    admin.UserId = "1";
    admin.Name = "Admin";
    admin.Password = "5860";
    admin.Privilege = 14;
    Emu->Terminal().AddUser(admin);
  }
  // The user IDs the terminal holds from aFrom on.
  std::set<int> TerminalIDs(int aFrom = 1) {
    std::set<int> r;
    for (const zkemu::TUser &u : Emu->Terminal().Users())
      if (const int id = std::atoi(u.UserId.c_str()); id >= aFrom) r.insert(id);
    return r;
  }
  // The IDs a message names after aLead (lists "5, 7–9"), up to the end of its sentence or line.
  static std::set<int> NamedIDs(const QString &aText, const QString &aLead) {
    std::set<int> r;
    for (qsizetype at = aText.indexOf(aLead); at >= 0; at = aText.indexOf(aLead, at + 1)) {
      QString list = aText.mid(at + aLead.size());
      const qsizetype end = list.indexOf(QRegularExpression(QStringLiteral("[^0-9, \u2013]")));
      if (end >= 0) list = list.left(end);
      for (const QString &part : list.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        const QStringList ends = part.trimmed().split(QChar(0x2013));
        const int first = ends.value(0).toInt(), last = ends.value(ends.size() - 1).toInt();
        for (int id = first; id <= last && id > 0; ++id) r.insert(id);
      }
    }
    return r;
  }
  // A word of Latin letters (an English text left in the installer's message; "ID" is no word,
  // nor are the names the tests give users, "Key5", "User7", "Admin").
  static bool HasEnglish(const QString &aText) {
    QString text = aText;
    text.remove(QRegularExpression(QStringLiteral("\\b(Key|User|Admin)\\d*\\b")));
    return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}")));
  }
  // A bracket inside a bracket.
  static bool NestedBrackets(const QString &aText) {
    int depth = 0;
    for (QChar c : aText) {
      if (c == QLatin1Char('(') && ++depth > 1) return true;
      if (c == QLatin1Char(')')) --depth;
    }
    return false;
  }
  // The dates the key details show (the edits, and the mass edit's picker while it is shown).
  QString ShownDates() {
    QStringList r;
    for (const char *edit : {"edStart", "edExpire"})
      if (auto *e = Page->findChild<QLineEdit *>(QString::fromLatin1(edit)); e && e->isVisible()) r << e->text();
    if (auto *d = Page->findChild<QDateEdit *>(QStringLiteral("dtExpire")); d && d->isVisible()) r << d->text();
    return r.join(QLatin1Char(' '));
  }

  // The messages shown (not the questions).
  QStringList Messages() const {
    QStringList r;
    for (const TqvkDialogRequest &a : FAsked)
      if (a.Kind == TqvkDialogRequest::dkMessage && !a.YesNo && !a.Cancel) r << a.Text;
    return r;
  }

  // Every question answered Yes, every message taken, while aJob runs; once the terminal holds an
  // answer (the stall), the overlay's Cancel is pressed (aCancel) or the hold runs out by itself,
  // the page's clock following it meanwhile, so that the driver's time-out comes as it would.
  // The holds are let go after the cancel, so that what follows it can read the terminal again.
  // aBoundMs: a job not ended by then is ended by Cancel, as the installer would (FOverran).
  void RunStalled(const std::function<void()> &aJob, bool aCancel, int aBoundMs = 0) {
    FDatesAtMessages.clear();
    FBars.clear();
    FOverran = false;
    TqvkDialogs::SetHandler([this](const TqvkDialogRequest &r, QString &v) {
      FAsked.append(r);
      if (r.Kind == TqvkDialogRequest::dkMessage && !r.YesNo) FDatesAtMessages << ShownDates();
      if (r.Kind == TqvkDialogRequest::dkOpenFile) v = FOpenFile;
      if (r.Kind == TqvkDialogRequest::dkSaveFile) v = FSaveFile;
      return TqvkDialogRequest::anYes;
    });
    const int held = Emu->Holds();
    gxgui::TFreezeProbe probe;
    bool pressed = false;
    QElapsedTimer clock;
    clock.start();
    probe.FOnTick = [&] {
      if (TBlurProgress *o = Page->Runner().Overlay())
        FBars << TBar{o->ProgressBar()->value(), o->ProgressBar()->maximum(), o->Text()};
      if (aBoundMs > 0 && !FOverran && clock.elapsed() > aBoundMs && Page->Runner().Busy()) {
        FOverran = true;
        Page->Runner().Cancel();
      }
      if (!aCancel) ClockFollowsHolds();
      if (!aCancel || pressed || Emu->Holds() == held) return;
      TBlurProgress *o = Page->Runner().Overlay();
      if (!o || !o->CancelButton()->isVisible() || !o->CancelButton()->isEnabled()) return;
      pressed = true;
      QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
      Emu->ReleaseHolds();
    };
    aJob();
    probe.FOnTick = nullptr;
    Emu->ClearFaults();
    Emu->ReleaseHolds();
    InstallAnswers();
  }
  // The file a file dialog is answered with while a job runs.
  QString FOpenFile, FSaveFile;
  // What the key details showed of the dates as each message came; the overlay's bar as the
  // window's timers saw it (value, maximum); whether the job outlasted its bound.
  QStringList FDatesAtMessages;
  struct TBar {
    int Value, Maximum;
    QString Text;
  };
  QList<TBar> FBars;
  bool FOverran = false;
};

// ---------------------------------------------------------------------------------------------
// 1. A key save cut off by a stall

// A new key whose write the terminal took but did not confirm in time: the window reads the key
// back instead of saying "не сохранен", the list and the cache show it as the terminal holds it,
// and the next new key is not offered its ID.
TEST_F(StalledJobs, ANewKeyWhoseSaveWasNotConfirmedIsReadBackAndItsIDNotOfferedAgain) {
  ASSERT_NO_FATAL_FAILURE(Connect({{5, "Иванов", "1111", 0}}, 2000));
  ASSERT_TRUE(Row(5));
  const std::string before = TerminalState();
  // The user record goes in; its answer comes after the driver stopped waiting.
  Emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Hold, 3500, true});
  std::unique_ptr<TBIOKey> key = Device->CreateNewKey();
  key->SetID(32);
  key->SetName(QString::fromUtf8("Петров"));
  key->SetAC(131);
  key->SetPassw("3232");
  key->SetEnabled(1);
  key->SetShedule(0, AlwaysWeekMask());
  TfmUser editor(nullptr, false, TqvkClock::System());
  editor.SetFormMode(fmAdd);
  editor.CurrentDevice = Device.get();
  editor.Key = key.get();
  bool saved = true;
  RunStalled([&] { saved = Access()->SaveUserKey(&editor); }, false);
  // The terminal holds user 32 with its password: the window says so, not "не сохранен".
  const std::optional<zkemu::TUser> u = Emu->Terminal().FindUser("32");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Password, "3232");
  EXPECT_NE(TerminalState(), before);
  ASSERT_FALSE(Messages().isEmpty());
  const QString text = Messages().last();
  EXPECT_NE(text, QString::fromUtf8("Ключ ID:32 не сохранен!"));
  EXPECT_TRUE(saved || text.contains(QString::fromUtf8("сохранен не полностью"))) << text.toStdString();
  // The list and the cache follow the terminal.
  EXPECT_TRUE(Row(32));
  EXPECT_EQ(CachedKeys(), TerminalKeys());
  // The next new key is offered the next free ID.
  EXPECT_EQ(Device->KeysCash()->GetFirstUnicID(2, 100), 2);
  EXPECT_EQ(Device->KeysCash()->GetFirstUnicID(32, 100), 33);
  Screenshot(Page.get(), QStringLiteral("stalled_key_save_read_back.png"));
}

// A save whose stall outlasts the read back too: the window says the outcome is not known, and the
// ID stays out of the new keys' way until the terminal has been read again.
TEST_F(StalledJobs, ASaveWhoseOutcomeIsNotKnownSaysSoAndKeepsItsID) {
  ASSERT_NO_FATAL_FAILURE(Connect({}, 1500));
  Emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Hold, 60000, true});
  std::unique_ptr<TBIOKey> key = Device->CreateNewKey();
  key->SetID(32);
  key->SetName("User32");
  key->SetAC(131);
  key->SetPassw("3232");
  key->SetEnabled(1);
  key->SetShedule(0, AlwaysWeekMask());
  TfmUser editor(nullptr, false, TqvkClock::System());
  editor.SetFormMode(fmAdd);
  editor.CurrentDevice = Device.get();
  editor.Key = key.get();
  TqvkDialogs::SetHandler([this](const TqvkDialogRequest &r, QString &) {
    FAsked.append(r);
    return TqvkDialogRequest::anYes;
  });
  gxgui::TFreezeProbe probe;
  probe.FOnTick = [this] { ClockFollowsHolds(); };
  EXPECT_FALSE(Access()->SaveUserKey(&editor));
  probe.FOnTick = nullptr;
  InstallAnswers();
  ASSERT_FALSE(Messages().isEmpty());
  EXPECT_TRUE(Messages().last().contains(QString::fromUtf8("неизвестно"))) << Messages().last().toStdString();
  EXPECT_TRUE(Device->KeysCash()->InDoubt(32));
  EXPECT_EQ(Device->KeysCash()->GetFirstUnicID(2, 100), 2);
  EXPECT_EQ(Device->KeysCash()->GetFirstUnicID(32, 100), 33);
  EXPECT_FALSE(Device->DataSetIsSynchronized());
  // The terminal answers again: reading the keys shows the user it took.
  Emu->ClearFaults();
  Emu->ReleaseHolds();
  ASSERT_TRUE(WaitFor([&] { return Emu->Terminal().FindUser("32").has_value(); }));
  Expect(true);
  Click("btReadKeyFull");
  FAnswers.clear();
  EXPECT_TRUE(Row(32));
  EXPECT_FALSE(Device->KeysCash()->InDoubt(32));
}

// A key deletion the terminal took without answering, and whose read back it did not answer
// either: the window says the outcome is not known and keeps the row; a "No" to the question
// touches nothing. The key stays in doubt: "Править" reads it from the terminal first, and a
// terminal still silent opens no editor and says why.
TEST_F(StalledJobs, ADeletionWhoseOutcomeIsNotKnownSaysSoAndTheKeyIsNotEditedFromTheCache) {
  ASSERT_NO_FATAL_FAILURE(Connect({{5, "Иванов", "1111", 0}, {6, "Петров", "2222", 0}}, 1500));
  List()->setCurrentItem(Row(5));
  const int deletes = Emu->Terminal().CommandCount(zkemu::CMD_DELETE_USER);
  Expect(false); // "Удалить выделенный ключ?"
  Click("btDeleteKey");
  EXPECT_EQ(FAsked.size(), 1);
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_DELETE_USER), deletes);
  EXPECT_TRUE(Row(5));
  EXPECT_TRUE(Emu->Terminal().FindUser("5").has_value());
  FAsked.clear();

  Emu->SetFault(zkemu::CMD_DELETE_USER, {zkemu::TFault::Hold, 60000, true});
  RunStalled([&] { Click("btDeleteKey"); }, false);
  ASSERT_FALSE(Messages().isEmpty());
  EXPECT_EQ(Messages().last(),
            QString::fromUtf8("Ключ ID:5: прибор не ответил, удален ли ключ, неизвестно.\r\nПрибор мог удалить ключ, в "
                              "том числе позже, когда снова будет на связи. Считайте ключи из прибора, когда он будет "
                              "на связи."));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtWarning);
  EXPECT_TRUE(Row(5));
  EXPECT_TRUE(Device->KeysCash()->InDoubt(5));
  EXPECT_FALSE(Device->DataSetIsSynchronized());

  // The terminal still silent: the key is not read, and no editor opens on the cache's copy.
  for (uint16_t c = 1; c < 2000; ++c) Emu->SetFault(c, {zkemu::TFault::Hold, 60000, false});
  FAsked.clear();
  List()->setCurrentItem(Row(5));
  RunStalled([&] { Click("btChangeKey"); }, false);
  ASSERT_EQ(Messages().size(), 1);
  EXPECT_EQ(Messages().last(), QString::fromUtf8("Ключ ID:5 не считан из прибора: прибор не ответил.\r\nПравить ключ "
                                                 "можно, когда прибор снова будет на связи."));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtWarning);
  EXPECT_TRUE(Row(5));
}

// A mass deletion whose first delete the terminal took without answering (the next one waits
// behind it), nor the read back: both keys are named as not known, none as not deleted.
TEST_F(StalledJobs, AMassDeletionNamesTheKeysWhoseOutcomeIsNotKnown) {
  ASSERT_NO_FATAL_FAILURE(Connect({{5, "Иванов", "1111", 0}, {6, "Петров", "2222", 0}}, 1500));
  Emu->SetFault(zkemu::CMD_DELETE_USER, {zkemu::TFault::Hold, 60000, true});
  List()->setCurrentItem(Row(5));
  List()->selectAll();
  RunStalled([&] { Click("btDeleteKey"); }, false);
  ASSERT_FALSE(Messages().isEmpty());
  const QString text = Messages().last();
  EXPECT_EQ(text, QString::fromUtf8("Не удалось удалить 2 из 2 ключей.\r\nПрибор не ответил, неизвестно, удалены ли ключи "
                                    "ID: 5, 6"));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
  EXPECT_FALSE(Device->DataSetIsSynchronized());
  EXPECT_TRUE(Row(5) && Row(6));
}

// ---------------------------------------------------------------------------------------------
// 2. A rename that reached the terminal but was not confirmed

// A rename cut off by Cancel after the user record went: the terminal holds the new name, and so
// do the cache, the list and an export; a later save of the key's card keeps that name.
TEST_F(StalledJobs, ARenameCutOffAfterItReachedTheTerminalIsWhatTheCacheHolds) {
  ASSERT_NO_FATAL_FAILURE(Connect({{5, "Сидоров", "", 4500045}}, 20000));
  std::unique_ptr<TBIOKey> key = Device->KeysCash()->GetValue(5, false);
  ASSERT_TRUE(key);
  key->SetName(QString::fromUtf8("Сидоров А."));
  // The user record is taken; the answer to the command after it (the user's identification type)
  // is held, and Cancel ends the wait.
  Emu->SetFault(zkemu::CMD_VERIFY_WRQ, {zkemu::TFault::Hold, 60000, true});
  TfmUser editor(nullptr, false, TqvkClock::System());
  editor.SetFormMode(fmEdit);
  editor.CurrentDevice = Device.get();
  editor.Key = key.get();
  List()->setCurrentItem(Row(5));
  RunStalled([&] { Access()->SaveUserKey(&editor); }, true);
  const std::optional<zkemu::TUser> u = Emu->Terminal().FindUser("5");
  ASSERT_TRUE(u);
  ASSERT_EQ(CodePage::AnsiToString(QByteArray::fromStdString(u->Name)), QString::fromUtf8("Сидоров А."));
  // Not "не сохранен": the terminal holds the key as it was saved, and the save counts as done.
  EXPECT_FALSE(Messages().contains(QString::fromUtf8("Ключ ID:5 не сохранен!")));
  std::unique_ptr<TBIOKey> cached = Device->KeysCash()->GetValue(5, false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Name(), QString::fromUtf8("Сидоров А."));
  ASSERT_TRUE(Row(5));
  EXPECT_EQ(Row(5)->text(0), QString::fromUtf8("0005 Сидоров А."));
  // The export carries the name the terminal holds.
  Device->SetDataSetIsSynchronized(true);
  const QString file = FDir.path() + "/export.conf";
  Expect(true, file);
  Expect(true);
  Click("AdvGlowButton1");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray exported = f.readAll();
  EXPECT_TRUE(exported.contains(CodePage::StringToAnsi(QString::fromUtf8("Сидоров А.")))) << exported.toStdString();
  // A later save of the key's card (from the cache, as the editor opens it) keeps the name.
  std::unique_ptr<TBIOKey> again = Device->KeysCash()->GetValue(5, false);
  ASSERT_TRUE(again);
  again->SetCodeCard("4600046");
  editor.Key = again.get();
  List()->setCurrentItem(Row(5));
  EXPECT_TRUE(Access()->SaveUserKey(&editor)) << LastText().toStdString();
  const std::optional<zkemu::TUser> v = Emu->Terminal().FindUser("5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Card, 4600046u);
  EXPECT_EQ(CodePage::AnsiToString(QByteArray::fromStdString(v->Name)), QString::fromUtf8("Сидоров А."));
}

// ---------------------------------------------------------------------------------------------
// 3. A reset the terminal did not confirm

// The terminal clears everything and its answer is held; Cancel ends the wait. The administrator
// it had is put back (a normal reset keeps him), the list shows what the terminal holds now, and
// the window says the reset was not confirmed and how many keys the terminal holds.
TEST_F(StalledJobs, AResetCutOffKeepsTheAdministratorAndTellsWhatTheTerminalHolds) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Admin();
  for (int i : {5, 6}) {
    zkemu::TUser u;
    u.Uid = uint16_t(i);
    u.UserId = std::to_string(i);
    u.Name = "Key" + std::to_string(i);
    Emu->Terminal().AddUser(u);
  }
  ASSERT_TRUE(BindAndConnect());
  // The standard windows are the terminal's already: what the cut-off reset leaves is all it does.
  ASSERT_TRUE(Device->WriteDefaultShedules());
  Device->SetDataSetIsSynchronized(true);
  ShowTab("tsUsersMain");
  Click("btReadKeyFull");
  ASSERT_TRUE(Row(5) && Row(6));
  SetTimeout(20000);
  ShowTab("tsService");
  Emu->SetFault(zkemu::CMD_CLEAR_DATA, {zkemu::TFault::Hold, 60000, true});
  RunStalled([&] { Click("btnResetDevice"); }, true);
  // The terminal did clear: its keys are gone, the administrator is back.
  ASSERT_FALSE(Emu->Terminal().FindUser("5").has_value());
  const std::optional<zkemu::TUser> a = Emu->Terminal().FindUser("1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Password, "5860");
  EXPECT_EQ(a->Privilege, 14);
  EXPECT_TRUE(Emu->Terminal().Templates().empty());
  EXPECT_TRUE(Emu->Terminal().AttRecords().empty());
  // The window says what the read back shows: the reset was done, though not confirmed.
  ASSERT_FALSE(Messages().isEmpty());
  const QString text = Messages().last();
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Настройки прибора сброшены. Прибор не подтвердил сброс, но считанное из "
                                                "него показывает, что сброс выполнен")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QString::fromUtf8("Не удалось"))) << text.toStdString();
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtInformation);
  ShowTab("tsUsersMain");
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(CachedKeys(), TerminalKeys());
}

// The same reset whose read back finds the keys still there (the terminal did not clear): it
// failed, and the window says what the terminal holds.
TEST_F(StalledJobs, AResetTheTerminalDidNotDoIsToldFailedWithWhatItHolds) {
  ASSERT_NO_FATAL_FAILURE(Connect({{5, "Иванов", "1111", 0}, {6, "Петров", "2222", 0}}, 1500));
  ShowTab("tsService");
  // The clear is refused: the terminal does nothing of it.
  Emu->SetFault(zkemu::CMD_CLEAR_DATA, {zkemu::TFault::Refuse, 0, true});
  RunStalled([&] { Click("btnResetDevice"); }, false);
  ASSERT_TRUE(Emu->Terminal().FindUser("5").has_value());
  ASSERT_FALSE(Messages().isEmpty());
  const QString text = Messages().last();
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Не удалось сбросить настройки прибора"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("в приборе ключей — 2"))) << text.toStdString();
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
}

// A read of the keys whose terminal stops answering tells it as an error, with the error's icon.
TEST_F(StalledJobs, AStalledKeyReadIsToldAsAnError) {
  ASSERT_NO_FATAL_FAILURE(Connect({{5, "Иванов", "1111", 0}, {6, "Петров", "2222", 0}}, 1500));
  // The answer to the read of the user table comes after the driver stopped waiting.
  Emu->SetFault(zkemu::CMD_DATA_WRRQ, {zkemu::TFault::Hold, 2500, true});
  RunStalled([&] { Click("btReadKeyFull"); }, false);
  bool told = false;
  for (const TqvkDialogRequest &a : FAsked)
    if (a.Text == QString::fromUtf8("Ошибка чтения ключей из прибора")) {
      told = true;
      EXPECT_EQ(a.Type, TqvkDialogRequest::mtError);
    }
  EXPECT_TRUE(told) << Messages().join(QStringLiteral(" | ")).toStdString();
}

// ---------------------------------------------------------------------------------------------
// 4. Imports of thousands of keys: a terminal that falls silent in the middle, one that is full

// 2,000 password keys into a terminal that holds its administrator only; in the middle of the
// user records the terminal stops answering altogether (every connection, new ones too, as a
// stopped terminal does). The job ends by itself within the bound, not after a wait per key; it
// says in the installer's words that what the terminal holds is not known, and names the keys;
// it calls none of them the terminal's users. When the terminal answers again, the keys are read
// back and the list is what the terminal holds.
TEST_F(StalledJobs, ALargeImportWhoseTerminalFallsSilentEndsAndSaysWhatIsNotKnown) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Admin();
  ASSERT_NO_FATAL_FAILURE(ConnectAndRead(1500));
  WriteFile(PasswordKeysFile(100, 2000));
  gxgui::TFreezeProbe stop;
  bool stopped = false;
  stop.FOnTick = [&] {
    if (stopped || Emu->Terminal().Users().size() < 1000) return;
    stopped = true;
    Emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Hold, 60000, true});
  };
  // Then nothing answers, on any connection, a new one too: a terminal stopped whole.
  gxgui::TFreezeProbe silent;
  const int held = Emu->Holds();
  bool frozen = false;
  // The bound counts from the silence: the thousand keys written before it take what the machine
  // gives them, while a wait per silent key would take minutes.
  QElapsedTimer took;
  silent.FOnTick = [&] {
    if (frozen || Emu->Holds() == held) return;
    frozen = true;
    took.start();
    for (uint16_t c = 1; c < 2000; ++c) Emu->SetFault(c, {zkemu::TFault::Hold, 60000, false});
  };
  RunStalled([&] { Click("AdvGlowButton2"); }, false, 120000);
  ASSERT_TRUE(frozen);
  const qint64 tookMs = took.elapsed();
  stop.FOnTick = nullptr;
  silent.FOnTick = nullptr;
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(FOverran) << tookMs;
  EXPECT_LT(tookMs, 20000);
  ASSERT_FALSE(Messages().isEmpty());
  const QString text = Messages().last();
  Screenshot(Page.get(), QStringLiteral("stalled_large_import_silent.png"));
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Загрузка не удалась!\r\nПрибор перестал отвечать во время импорта"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("Прибор не отвечает: неизвестно, какие ключи из файла он содержит (ID: ")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QString::fromUtf8("Не удалось восстановить"))) << text.toStdString();
  EXPECT_FALSE(HasEnglish(text)) << text.toStdString();
  // The terminal answers again: it holds some of the keys, each named by the message.
  Emu->ClearFaults();
  Emu->ReleaseHolds();
  const std::set<int> held100 = TerminalIDs(100);
  EXPECT_FALSE(held100.empty());
  std::set<int> named = NamedIDs(text, QString::fromUtf8("ключи из файла ID: "));
  const std::set<int> unsure = NamedIDs(text, QString::fromUtf8("(ID: "));
  named.insert(unsure.begin(), unsure.end());
  std::set<int> unnamed;
  for (int id : held100)
    if (!named.count(id)) unnamed.insert(id);
  EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " keys held and not named, the first " << *unnamed.begin();
  // Until read, those keys are in doubt: no new key takes their numbers.
  EXPECT_TRUE(Device->KeysCash()->InDoubt(*held100.begin()));
  EXPECT_GE(Device->KeysCash()->GetFirstUnicID(100, 65000), 100 + int(held100.size()));
  // Connected again, the page asks to read the keys (the list is not the terminal's), and the
  // list then is what the terminal holds.
  FAsked.clear();
  Expect(true); // "Необходимо провести синхронизацию ключей! Синхронизировать?"
  if (!Device->Connected()) {
    ASSERT_TRUE(BindAndConnect());
  }
  ShowTab("tsService");
  ShowTab("tsUsersMain");
  EXPECT_TRUE(Device->DataSetIsSynchronized());
  EXPECT_EQ(CachedKeys(), TerminalKeys());
  EXPECT_EQ(List()->topLevelItemCount(), int(held100.size()));
  EXPECT_FALSE(Device->KeysCash()->InDoubt(*held100.begin()));
}

// 2,000 keys into a terminal of 600 users that holds 201: the bar moves while the keys are
// written; the terminal, full, is put back exactly; the message is Russian throughout, says the
// terminal is full with its capacity and what it holds, without brackets in brackets.
TEST_F(StalledJobs, AnImportThatOverfillsTheTerminalSaysItIsFullAndPutsItBack) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "1", [](zkemu::TEmulatorSettings &s) { s.Terminal.UserCapacity = 600; }));
  for (int i = 1; i <= 201; ++i) {
    zkemu::TUser u;
    u.Uid = uint16_t(i);
    u.UserId = std::to_string(i);
    u.Name = "User" + std::to_string(i);
    u.Password = "1111";
    Emu->Terminal().AddUser(u);
  }
  ASSERT_NO_FATAL_FAILURE(ConnectAndRead(3000));
  const std::string before = TerminalState();
  WriteFile(PasswordKeysFile(3000, 2000));
  Page->Runner().OverlayDelayMs = 0;
  // The overlay as the keys go, once its bar stands between its ends.
  gxgui::TFreezeProbe shot;
  bool shown = false;
  shot.FOnTick = [&] {
    TBlurProgress *o = Page->Runner().Overlay();
    if (shown || !o || !o->Text().startsWith(QString::fromUtf8("Запись основной информации")) ||
        o->ProgressBar()->maximum() <= 1 || o->ProgressBar()->value() <= 0 ||
        o->ProgressBar()->value() >= o->ProgressBar()->maximum())
      return;
    shown = true;
    Screenshot(Page->window(), QStringLiteral("stalled_import_bar_moves.png"));
  };
  RunStalled([&] { Click("AdvGlowButton2"); }, false);
  shot.FOnTick = nullptr;
  EXPECT_TRUE(shown);
  EXPECT_EQ(TerminalState(), before);
  ASSERT_FALSE(Messages().isEmpty());
  const QString text = Messages().last();
  Screenshot(Page.get(), QStringLiteral("stalled_import_terminal_full.png"));
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Загрузка не удалась!\r\nКлючи не записаны в прибор."))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("в приборе нет места, он вмещает не более 600 пользователей")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("Пользователей в приборе: 201 из 600 возможных, ключей в файле: 2000.")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("Пользователи прибора оставлены без изменений."))) << text.toStdString();
  EXPECT_FALSE(HasEnglish(text)) << text.toStdString();
  EXPECT_FALSE(NestedBrackets(text)) << text.toStdString();
  // The bar stood at several places between its ends while the keys went.
  std::set<int> between;
  for (const TBar &b : FBars)
    if (b.Text.startsWith(QString::fromUtf8("Запись основной информации о ключах в прибор")) && b.Maximum > 1 && b.Value > 0 &&
        b.Value < b.Maximum)
      between.insert(b.Value);
  EXPECT_GE(between.size(), 2u);
  EXPECT_EQ(CachedKeys(), TerminalKeys());
}

// ---------------------------------------------------------------------------------------------
// 5. Standard windows that change a window a key uses

// "Записать стандартные окна времени" from the time-window list: window 2 (08-17 on workdays), the
// one key 51 uses, becomes a window without access. After the write the list names key 51, and the
// cache moves it to what window 2 now is.
TEST_F(StalledJobs, StandardWindowsNameTheKeysWhoseWindowChanged) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  zkemu::TUser u;
  u.Uid = 51;
  u.UserId = "51";
  u.Name = "Key51";
  Emu->Terminal().AddUser(u);
  Emu->Terminal().SetUserTz(51, {1, {2, 0, 0}});
  ASSERT_TRUE(BindAndConnect());
  Device->SetDataSetIsSynchronized(true);
  Device->SheduleCash()->SaveShedule(2, cWorkdays, QString::fromUtf8("Будни"), false);
  ASSERT_TRUE(Device->WriteShedule(2));
  ShowTab("tsUsersMain");
  Click("btReadKeyFull");
  ASSERT_TRUE(Row(51));
  ASSERT_EQ(Device->KeysCash()->GetValue(51, false)->GetShedule(0), cWorkdays);
  bool shown = false;
  ExpectWindow<TfrmGroups>(
      [&](TfrmGroups *g) {
        shown = true;
        Expect(true); // "Запись стандартных окон времени уничтожит ..."
        Expect(true); // the result
        g->WriteStandard();
        Screenshot(g, QStringLiteral("timewins_standard_keys_named.png"));
        g->accept();
      },
      &shown);
  Click("btAccess");
  ASSERT_TRUE(shown);
  // The terminal's window 2 now grants nothing, and key 51 still refers to it.
  EXPECT_EQ(Emu->Terminal().TimeZone(2), std::string(28, '\0'));
  EXPECT_EQ(Emu->Terminal().UserTz(51).Zones[0], 2);
  const QString text = LastText();
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Запись стандартных окон времени завершена!"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("ID 51 (Key51): окно 2"))) << text.toStdString();
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtWarning);
  EXPECT_EQ(Device->KeysCash()->GetValue(51, false)->GetShedule(0), DenyWeekMask());
}

// The same from the service tab's button.
TEST_F(StalledJobs, StandardWindowsFromTheServiceTabNameTheKeysToo) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  zkemu::TUser u;
  u.Uid = 51;
  u.UserId = "51";
  u.Name = "Key51";
  Emu->Terminal().AddUser(u);
  Emu->Terminal().SetUserTz(51, {1, {2, 0, 0}});
  ASSERT_TRUE(BindAndConnect());
  Device->SetDataSetIsSynchronized(true);
  Device->SheduleCash()->SaveShedule(2, cWorkdays, QString::fromUtf8("Будни"), false);
  ASSERT_TRUE(Device->WriteShedule(2));
  ShowTab("tsUsersMain");
  Click("btReadKeyFull");
  ShowTab("tsService");
  Expect(true); // "Запись стандартных окон времени уничтожит ..."
  Expect(true); // the result
  Click("btStandardTimes");
  const QString text = LastText();
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Запись стандартных окон времени завершена"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("ID 51 (Key51): окно 2"))) << text.toStdString();
  EXPECT_EQ(Device->KeysCash()->GetValue(51, false)->GetShedule(0), DenyWeekMask());
  Screenshot(Page.get(), QStringLiteral("devicepage_service_standard_windows.png"));
}

// ---------------------------------------------------------------------------------------------
// The table: each job with a stall at each command it sends in turn

// One job on the terminal, as the installer does it in the window. Seed: the terminal and the page
// it starts from (connected, keys read). Run: the job, every question answered Yes; true when the
// window tells the job done (a message saying so, or a key save that returned true). Reads: the
// job only reads the terminal.
class StallTable;
struct TStallJob {
  const char *Name;
  std::function<void(StallTable &)> Seed;
  std::function<bool(StallTable &)> Run;
  bool Reads = false;
  // The commands (1: the first of the clean run) stalled in turn, of the clean run's codes; none:
  // the first of each run of one command, and the last.
  std::function<std::vector<int>(const std::vector<uint16_t> &)> Steps = {};
};

class StallTable : public StalledJobs, public ::testing::WithParamInterface<TStallJob> {
public:
  // What the jobs of the table reach.
  using StalledJobs::BindAndConnect;
  using StalledJobs::C;
  using StalledJobs::Click;
  using StalledJobs::Device;
  using StalledJobs::Emu;
  using StalledJobs::Expect;
  using StalledJobs::FAnswers;
  using StalledJobs::FAsked;
  using StalledJobs::FOpenFile;
  using StalledJobs::FSaveFile;
  using StalledJobs::FDir;
  using StalledJobs::ExpectWindow;
  using StalledJobs::Admin;
  using StalledJobs::ConnectAndRead;
  using StalledJobs::WriteFile;
  using StalledJobs::PasswordKeysFile;
  using StalledJobs::List;
  using StalledJobs::Messages;
  using StalledJobs::Row;
  using StalledJobs::SetTimeout;
  using StalledJobs::ShowTab;
  using StalledJobs::StartStandalone;

protected:
  // The page, the device and the terminal made anew (the key cache and the window table files gone).
  void Fresh() {
    Emu->ClearFaults();
    Emu->ReleaseHolds();
    Page->SetCurrentDevice(nullptr);
    Page.reset();
    Device->Disconnect();
    Device.reset();
    Emu.reset();
    QDir(FDir.path() + QStringLiteral("/DevConf")).removeRecursively();
    Page = std::make_unique<TDeviceFrame>(*Settings, Clock);
    Page->Ping = [](const QString &, int) { return true; };
    Page->resize(1100, 760);
    Page->show();
  }

public:
  // The seeds of the jobs.
  void Users(int aCount, int aTimeoutMs) {
    std::vector<std::tuple<int, const char *, const char *, uint32_t>> users;
    static const char *names[] = {"Иванов", "Петров", "Сидоров", "Кузнецов"};
    for (int i = 0; i < aCount; ++i) users.emplace_back(5 + i, names[i % 4], "1111", i == 1 ? 4500045u : 0u);
    Connect(users, aTimeoutMs);
  }
  bool SaveKey(TBIOKey *aKey, TFormMode aMode) {
    TfmUser editor(nullptr, false, TqvkClock::System());
    editor.SetFormMode(aMode);
    editor.CurrentDevice = Device.get();
    editor.Key = aKey;
    if (aMode == fmEdit && Row(aKey->ID())) List()->setCurrentItem(Row(aKey->ID()));
    return Access()->SaveUserKey(&editor);
  }
  // An access-configuration file of keys 5 (renamed, a new password) and 40: an import of it
  // removes the terminal's key 6, rewrites 5 and adds 40.
  void ImportFile() {
    TZKDeviceF22 source;
    source.SetClock(TqvkClock::System());
    source.KeysCash()->SetFilePath(FDir.path() + QStringLiteral("/source.km"));
    source.SheduleCash()->InitShedules();
    for (const auto &[id, name, password] : {std::tuple{5, "Иванов И.", "5555"}, std::tuple{40, "Орлов", "4040"}}) {
      std::unique_ptr<TBIOKey> k = source.CreateNewKey();
      k->SetID(id);
      k->SetOwner(QString::fromUtf8(name));
      k->SetEnabledBool(true);
      k->SetAC(131);
      k->SetPassw(QString::fromLatin1(password));
      k->SetShedule(0, AlwaysWeekMask());
      source.KeysCash()->SetValue(id, k.get());
    }
    FOpenFile = FDir.path() + QStringLiteral("/import.conf");
    QFile out(FOpenFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(CodePage::StringToAnsi(source.ConfigToText()));
    source.KeysCash()->DeleteItems();
  }
  // Access records of keys 5 and 6, a minute apart (each its own row), on the terminal.
  void Records(int aCount, int aHour = 9) {
    for (int i = 0; i < aCount; ++i) {
      zkemu::TAttRecord r;
      r.Uid = uint16_t(5 + i % 2);
      r.UserId = std::to_string(5 + i % 2);
      r.Verify = 1;
      r.Time = {2024, 5, 6, aHour + i / 60, i % 60, 0};
      Emu->Terminal().AddAttRecord(r);
    }
  }
  // The rows the log grid shows.
  int LogRows() { return C<QTableView>("sgLog")->model()->rowCount(); }
  // Whether a row the grid shows is of hour aHour.
  bool LogRowOfHour(int aHour) {
    QAbstractItemModel *m = C<QTableView>("sgLog")->model();
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->index(r, 1).data().toString().contains(QStringLiteral(" %1:").arg(aHour, 2, 10, QLatin1Char('0'))))
        return true;
    return false;
  }
  int FTimeoutMs = 1500;
};

// The longest a job of the table may take with one command stalled: far below the hold a Cancel
// ends (60 s), far above the driver's wait for an answer (1.5 s) and a read back of the terminal.
constexpr int cJobBoundMs = 40000;

const TStallJob cStallJobs[] = {
    {"KeySave",
     [](StallTable &s) { s.Users(1, s.FTimeoutMs); },
     [](StallTable &s) {
       std::unique_ptr<TBIOKey> k = s.Device->KeysCash()->GetValue(5, false);
       if (!k) return false;
       k->SetName(QString::fromUtf8("Иванов И."));
       k->SetPassw("5555");
       k->SetShedule(0, cWorkdays);
       return s.SaveKey(k.get(), fmEdit);
     }},
    {"NewKey",
     [](StallTable &s) { s.Users(1, s.FTimeoutMs); },
     [](StallTable &s) {
       std::unique_ptr<TBIOKey> k = s.Device->CreateNewKey();
       k->SetID(32);
       k->SetName(QString::fromUtf8("Новиков"));
       k->SetAC(139);
       k->SetPassw("3232");
       k->SetCodeCard("3200032");
       k->SetEnabled(1);
       k->SetShedule(0, AlwaysWeekMask());
       return s.SaveKey(k.get(), fmAdd);
     }},
    // A new key from the key editor, as the installer saves it: the editor's own steps first.
    {"NewKeyInEditor",
     [](StallTable &s) { s.Users(1, s.FTimeoutMs); },
     [](StallTable &s) {
       s.ExpectWindow<TfmUser>([](TfmUser *e) {
         Find<QLineEdit>(e->Person(), QStringLiteral("edID"))->setText(QStringLiteral("32"));
         Find<QLineEdit>(e->Person(), QStringLiteral("edUserName"))->setText(QString::fromUtf8("Новиков"));
         Find<QLineEdit>(e->Access(), QStringLiteral("edPin"))->setText(QStringLiteral("3232"));
         e->PressSave();
         if (e->isVisible()) e->reject();
       });
       s.C<QAction>("miAddPass")->trigger();
       const QStringList m = s.Messages();
       return s.Row(32) && (m.isEmpty() || m.last().startsWith(QString::fromUtf8("Ключ ID:32 сохранен.")));
     }},
    {"KeyDeletion",
     [](StallTable &s) { s.Users(2, s.FTimeoutMs); },
     [](StallTable &s) {
       s.List()->clearSelection();
       s.List()->setCurrentItem(s.Row(6));
       s.Click("btDeleteKey");
       return !s.Row(6) && s.Messages().isEmpty();
     }},
    {"MassDeletion",
     [](StallTable &s) { s.Users(3, s.FTimeoutMs); },
     [](StallTable &s) {
       s.List()->setCurrentItem(s.List()->topLevelItem(0));
       s.List()->selectAll();
       s.Click("btDeleteKey");
       return s.Messages().contains(QString::fromUtf8("Ключи успешно удалены!"));
     }},
    {"MassEdit",
     [](StallTable &s) { s.Users(3, s.FTimeoutMs); },
     [](StallTable &s) {
       s.List()->setCurrentItem(s.List()->topLevelItem(0));
       s.List()->selectAll();
       s.Click("btChangeKey");
       s.C<QCheckBox>("chbUserActiv")->click();
       s.Click("btnSaveMultiEdit");
       return !s.Messages().isEmpty() && s.Messages().last().startsWith(QString::fromUtf8("Ключи успешно изменены!"));
     }},
    {"DeleteAll",
     [](StallTable &s) { s.Users(3, s.FTimeoutMs); },
     [](StallTable &s) {
       s.Click("btDeleteAllUsers");
       return s.List()->topLevelItemCount() == 0 && s.Messages().isEmpty();
     }},
    {"Import",
     [](StallTable &s) {
       s.Users(2, s.FTimeoutMs);
       s.ImportFile();
     },
     [](StallTable &s) {
       s.Click("AdvGlowButton2");
       return !s.Messages().isEmpty() && s.Messages().last().startsWith(QString::fromUtf8("Импорт успешно завершен."));
     }},
    // 2,000 keys into a terminal that holds its administrator only, stalled in the middle of the
    // user records (ended by Cancel and by the hold running out), at the first and at the last.
    {"LargeImport",
     [](StallTable &s) {
       ASSERT_NO_FATAL_FAILURE(s.StartStandalone("F22"));
       s.Admin();
       ASSERT_NO_FATAL_FAILURE(s.ConnectAndRead(s.FTimeoutMs));
       static const QString file = StallTable::PasswordKeysFile(100, 2000);
       s.WriteFile(file);
     },
     [](StallTable &s) {
       s.Click("AdvGlowButton2");
       return !s.Messages().isEmpty() && s.Messages().last().startsWith(QString::fromUtf8("Импорт успешно завершен."));
     },
     false,
     [](const std::vector<uint16_t> &aCodes) {
       std::vector<int> writes;
       for (size_t i = 0; i < aCodes.size(); ++i)
         if (aCodes[i] == zkemu::CMD_USER_WRQ) writes.push_back(int(i) + 1);
       if (writes.empty()) return writes;
       return std::vector<int>{writes[writes.size() / 2], writes.front(), writes.back()};
     }},
    {"Export",
     [](StallTable &s) {
       s.Users(2, s.FTimeoutMs);
       s.FSaveFile = s.FDir.path() + QStringLiteral("/export.conf");
       QFile::remove(s.FSaveFile);
     },
     [](StallTable &s) {
       s.Click("AdvGlowButton1");
       return !s.Messages().isEmpty() && s.Messages().last() == QString::fromUtf8("Экспорт успешно завершен.");
     },
     true,
     // (It only reads: the first command of each kind, and the last.)
     [](const std::vector<uint16_t> &aCodes) {
       std::vector<int> steps;
       std::set<uint16_t> seen;
       for (size_t i = 0; i < aCodes.size(); ++i)
         if (seen.insert(aCodes[i]).second || i + 1 == aCodes.size()) steps.push_back(int(i) + 1);
       return steps;
     }},
    {"KeySync",
     [](StallTable &s) { s.Users(3, s.FTimeoutMs); },
     [](StallTable &s) {
       s.Click("btReadKeyFull");
       return s.Messages().isEmpty();
     },
     true},
    {"Reset",
     [](StallTable &s) {
       ASSERT_NO_FATAL_FAILURE(s.StartStandalone("F22"));
       s.Admin();
       for (int i : {5, 6}) {
         zkemu::TUser u;
         u.Uid = uint16_t(i);
         u.UserId = std::to_string(i);
         u.Name = "Key" + std::to_string(i);
         u.Password = "1111";
         s.Emu->Terminal().AddUser(u);
       }
       s.Emu->Punch("5", 1, 0, zkemu::TTime{2024, 5, 6, 9, 0, 0});
       ASSERT_NO_FATAL_FAILURE(s.ConnectAndRead(s.FTimeoutMs));
       s.ShowTab("tsService");
     },
     [](StallTable &s) {
       s.Click("btnResetDevice");
       return s.Messages().contains(QString::fromUtf8("Настройки прибора успешно сброшены!"));
     }},
    {"LogRead",
     [](StallTable &s) {
       s.Users(2, s.FTimeoutMs);
       s.Records(12);
       s.ShowTab("tsLogsMain");
       // Rows of an earlier reading are on show when the stalled one starts.
       s.Click("btnReadAllLogs");
       ASSERT_GT(s.LogRows(), 0);
       ASSERT_FALSE(s.LogRowOfHour(14));
       s.FAsked.clear();
       // Records the earlier reading did not see: rows of this reading are told from its rows.
       s.Records(12, 14);
     },
     [](StallTable &s) {
       s.Click("btnReadAllLogs");
       return s.Messages().isEmpty() && s.LogRows() > 0;
     },
     true},
    {"StandardWindows",
     [](StallTable &s) {
       ASSERT_NO_FATAL_FAILURE(s.StartStandalone("F22"));
       zkemu::TUser u;
       u.Uid = 51;
       u.UserId = "51";
       u.Name = "Key51";
       u.Password = "5151";
       s.Emu->Terminal().AddUser(u);
       s.Emu->Terminal().SetUserTz(51, {1, {2, 0, 0}});
       ASSERT_TRUE(s.BindAndConnect());
       s.Device->SetDataSetIsSynchronized(true);
       s.Device->SheduleCash()->SaveShedule(2, cWorkdays, QString::fromUtf8("Будни"), false);
       ASSERT_TRUE(s.Device->WriteShedule(2));
       s.ShowTab("tsUsersMain");
       s.Expect(true);
       s.Click("btReadKeyFull");
       s.FAnswers.clear();
       s.FAsked.clear();
       std::unique_ptr<TBIOKey> k = s.Device->KeysCash()->GetValue(51, false);
       ASSERT_TRUE(k);
       ASSERT_EQ(k->GetShedule(0), cWorkdays);
       s.SetTimeout(s.FTimeoutMs);
       s.ShowTab("tsService");
     },
     [](StallTable &s) {
       s.Click("btStandardTimes");
       return !s.Messages().isEmpty() && s.Messages().last().startsWith(QString::fromUtf8("Запись стандартных окон времени завершена"));
     }},
};

} // namespace

// Each job run once without a stall (the commands it sends, what it leaves on the terminal), then
// again with the answer held at each of its steps in turn: ended by the overlay's Cancel, and, for
// every third step, by the hold running out after the driver stopped waiting. After
// each run: a job the window tells done left the terminal as the clean run did; a save it tells not
// done ("не сохранен!") left the terminal as it was; and unless the window says the outcome is not
// known, the key cache (the list) holds what the terminal holds.
TEST_P(StallTable, EachStepStalledTheWindowAgreesWithTheTerminal) {
  const TStallJob &job = GetParam();
  ASSERT_NO_FATAL_FAILURE(job.Seed(*this));
  const std::string start = TerminalState();
  const int served = Emu->Served();
  bool done = false;
  RunStalled([&] { done = job.Run(*this); }, false);
  const std::vector<uint16_t> codes = Emu->ServedCommands(served);
  const int commands = int(codes.size());
  const std::string clean = TerminalState();
  const int cleanLogRows = LogRows();
  ASSERT_TRUE(done) << job.Name << ": " << Messages().join(QStringLiteral(" | ")).toStdString();
  ASSERT_GT(commands, 0);
  if (!job.Reads) {
    ASSERT_NE(clean, start) << job.Name;
  }
  // Each step of the job: a run of the same command (the fifty windows of the standard set, the
  // columns of the user table read one by one) is one step, stalled at its first command; the
  // job's last command is a step of its own.
  std::vector<int> steps;
  if (job.Steps)
    steps = job.Steps(codes);
  else
    for (int i = 0; i < commands; ++i)
      if (i == 0 || codes[size_t(i)] != codes[size_t(i - 1)] || i == commands - 1) steps.push_back(i + 1);
  ASSERT_FALSE(steps.empty());
  const std::set<int> usersBefore = TerminalIDs();
  for (size_t k = 0; k < steps.size(); ++k)
    for (const bool cancel : {true, false}) {
      const int step = steps[k];
      // A stall that runs out costs the driver's wait: every third step, the first among them.
      if (!cancel && k % 3 != 0) continue;
      SCOPED_TRACE(QStringLiteral("%1, command %2 of %3 (code %4), %5")
                       .arg(QLatin1String(job.Name))
                       .arg(step)
                       .arg(commands)
                       .arg(codes[size_t(step - 1)])
                       .arg(cancel ? QStringLiteral("Cancel") : QStringLiteral("the hold runs out"))
                       .toStdString());
      Fresh();
      FTimeoutMs = cancel ? 20000 : 1500;
      ASSERT_NO_FATAL_FAILURE(job.Seed(*this));
      const std::string before = TerminalState();
      ASSERT_EQ(before, start);
      const QString cacheBefore = CachedKeys();
      FAsked.clear();
      Emu->SetFaultAt(step, {zkemu::TFault::Hold, cancel ? 60000 : 2500, true});
      bool told = false;
      QElapsedTimer took;
      took.start();
      // A job ends well within the hold, whatever the stall: the terminal's silence is not waited
      // out key by key (past the bound the test cancels it, as the installer would).
      RunStalled([&] { told = job.Run(*this); }, cancel, cJobBoundMs);
      const qint64 tookMs = took.elapsed();
      EXPECT_FALSE(FOverran) << "the job ran " << tookMs << " ms";
      const std::string after = TerminalState();
      const QStringList said = Messages();
      const QString all = said.join(QStringLiteral(" | "));
      // A job stopped by Cancel says what it did, what it did not and what is not known; every
      // message is the installer's language; a failure is no information.
      if (cancel && !told) {
        EXPECT_FALSE(said.isEmpty());
      }
      EXPECT_FALSE(HasEnglish(all)) << all.toStdString();
      for (const TqvkDialogRequest &a : FAsked)
        if (a.Kind == TqvkDialogRequest::dkMessage && !a.YesNo && (a.Text.startsWith(QString::fromUtf8("Ошибка")) ||
                                                                  a.Text.startsWith(QString::fromUtf8("Не удалось"))))
          EXPECT_NE(a.Type, TqvkDialogRequest::mtInformation) << a.Text.toStdString();
      // The key details show no date of the empty key (30.12.1899), while a message is up or after.
      for (const QString &d : FDatesAtMessages + QStringList{ShownDates()}) {
        EXPECT_FALSE(d.contains(QStringLiteral("1899"))) << d.toStdString();
      }
      // Users it did not have are never said to be its users that were not restored.
      for (int id : NamedIDs(all, QString::fromUtf8("Не удалось восстановить пользователей прибора ID: ")))
        EXPECT_TRUE(usersBefore.count(id)) << id << ": " << all.toStdString();
      // Done only for work the terminal did.
      if (told) {
        EXPECT_EQ(after, clean) << all.toStdString();
      }
      // "не сохранен!" alone: nothing of the key reached the terminal.
      for (const QString &m : said) {
        if (m.endsWith(QString::fromUtf8(" не сохранен!")) && !m.contains(QLatin1Char('\n'))) {
          EXPECT_EQ(after, before) << m.toStdString();
        }
      }
      // The cache follows the terminal, unless the window says what the terminal holds is not known
      // (then the cache keeps what it had).
      const bool unknown = all.contains(QString::fromUtf8("неизвестно")) || all.contains(QString::fromUtf8("не считаны")) ||
                           all.contains(QString::fromUtf8("прервано"));
      if (!unknown) {
        EXPECT_EQ(CachedKeys(), TerminalKeys()) << all.toStdString();
      } else if (job.Reads) {
        EXPECT_EQ(CachedKeys(), cacheBefore) << all.toStdString();
      }
      // A read only reads.
      if (job.Reads) {
        EXPECT_EQ(after, before);
      }
      // The administrator a reset keeps is kept, or the window says it was not put back.
      if (std::string(job.Name) == "Reset" && !all.contains(QString::fromUtf8("администраторов прибора не восстановлены"))) {
        EXPECT_TRUE(Emu->Terminal().FindUser("1").has_value()) << all.toStdString();
      }
      // A log read the window does not tell done says that it failed, and shows no rows of the
      // reading before it as its result.
      if (std::string(job.Name) == "LogRead") {
        if (told) {
          EXPECT_EQ(LogRows(), cleanLogRows);
        } else {
          // Said: the read failed or was stopped; rows only of records this reading took, and then
          // said so.
          EXPECT_TRUE(all.contains(QString::fromUtf8("Не удалось считать протокол из прибора!")) ||
                      all.contains(QString::fromUtf8("Чтение протокола из прибора прервано!")))
              << all.toStdString();
          if (LogRows() > 0) {
            EXPECT_TRUE(LogRowOfHour(14)) << all.toStdString();
            EXPECT_TRUE(all.contains(QString::fromUtf8("Показаны только записи, считанные до сбоя."))) << all.toStdString();
          }
        }
      }
      // A deletion not told done names each key of the selection the terminal still holds.
      // (A single deletion the terminal refused keeps its row without a word.)
      if ((std::string(job.Name) == "MassDeletion" || (std::string(job.Name) == "KeyDeletion" && cancel)) && !told &&
          !all.contains(QString::fromUtf8("неизвестно"))) {
        const std::set<int> named = NamedIDs(all, QStringLiteral("ID:"));
        const std::set<int> selected = std::string(job.Name) == "MassDeletion" ? std::set<int>{5, 6, 7} : std::set<int>{6};
        for (int id : TerminalIDs(5))
          if (selected.count(id)) EXPECT_TRUE(named.count(id)) << id << ": " << all.toStdString();
      }
      // A reset the terminal did (no keys, fingers or records left) is not told failed.
      if (std::string(job.Name) == "Reset" && TerminalIDs(2).empty() && Emu->Terminal().AttRecords().empty() &&
          Emu->Terminal().Templates().empty()) {
        EXPECT_FALSE(all.contains(QString::fromUtf8("Не удалось сбросить"))) << all.toStdString();
      }
      // An import: the keys of the file the terminal holds afterwards are named, unless the window
      // says what it holds is not known.
      if (std::string(job.Name) == "LargeImport" && !told && !all.contains(QString::fromUtf8("неизвестно")) &&
          !all.contains(QString::fromUtf8("может содержать"))) {
        const std::set<int> named = NamedIDs(all, QString::fromUtf8("ключи из файла ID: "));
        for (int id : TerminalIDs(100)) EXPECT_TRUE(named.count(id)) << id << ": " << all.toStdString();
      }
      // Keys that use a window the standard windows changed are named.
      if (std::string(job.Name) == "StandardWindows" && after.find("window 2:") == std::string::npos && !unknown) {
        EXPECT_TRUE(all.contains(QStringLiteral("ID 51"))) << all.toStdString();
        std::unique_ptr<TBIOKey> k = Device->KeysCash()->GetValue(51, false);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->GetShedule(0), DenyWeekMask());
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, StallTable, ::testing::ValuesIn(cStallJobs),
                         [](const ::testing::TestParamInfo<TStallJob> &i) { return std::string(i.param.Name); });
