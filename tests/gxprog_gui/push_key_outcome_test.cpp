// Keys on the push route, through the real device server, on both kinds of push terminal: what a
// key write sends first, how soon Cancel ends a save the terminal does not answer and what the
// window then says, and a mass edit of the keys as the terminal gave them.
#include "devicepage_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <signal.h>

#include "uKeyEditor.h"
#include "uKeyReadBack.h"
#include "uUserAccess.h"

using namespace pagetest;

namespace {

// After Cancel, the save's own exchange ends at once and the read after it within its bound; the
// rest is room for a loaded machine, far below the transport's time-out (90 s) that a Cancel which
// ended nothing would wait out.
constexpr auto cPushCancelEndsWithin = std::chrono::milliseconds(KeyReadBack::cReadBackBoundMs + 30000);

class PushKeyOutcome : public DevicePage, public ::testing::WithParamInterface<pushemu::TTerminalKind> {
protected:
  void TearDown() override {
    if (!FTerminals.empty()) FTerminals.back()->ClearCommandPolicies();
    DevicePage::TearDown();
  }

  bool Acc() const { return GetParam() == pushemu::TTerminalKind::Acc; }

  // A terminal of the kind under test, with aUsers, connected and its keys read into the list.
  void ConnectWith(const std::string &aSN, int aID, const std::vector<pushemu::TPushUser> &aUsers) {
    const pushemu::TTerminalKind kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartPush(aSN, aID, "VeskGX SF10T", [kind](pushemu::TPushTerminalSettings &s) {
      pushemu::TPushTerminalSettings k = pushemu::TPushTerminalSettings::For(kind, s.SerialNumber);
      k.Port = s.Port;
      k.DeviceID = s.DeviceID;
      k.DeviceName = s.DeviceName;
      s = k;
    }));
    pushemu::TPushTerminalEmulator &terminal = *FTerminals.back();
    for (const pushemu::TPushUser &u : aUsers) terminal.AddUser(u, true);
    ASSERT_TRUE(WaitFor([&] { return terminal.PendingUploads() == 0; }));
    ASSERT_TRUE(BindAndConnect());
    Device->SetDataSetIsSynchronized(true);
    ShowTab("tsUsersMain");
    Expect(true); // whatever the read says, if anything
    Click("btReadKeyFull");
    FAnswers.clear();
    FAsked.clear();
  }

  pushemu::TPushTerminalEmulator &Terminal() { return *FTerminals.back(); }
  QTreeWidget *List() { return C<QTreeWidget>("lstViewKey"); }

  // A user the terminal holds, as one line (every field the kind keeps but aSkip).
  std::string UserLine(const pushemu::TPushUser &u, bool aWithActive = true) {
    std::string line = u.Pin + " " + u.Name + " pw=" + u.Password + " card=" + u.Card + " tz=" + u.TimeZones +
                       " verify=" + u.Verify + " start=" + u.StartTime + " end=" + u.EndTime;
    if (aWithActive) line += " pri=" + u.Privilege + " disable=" + u.Disable;
    return line;
  }
  static bool Disabled(const pushemu::TPushUser &u) {
    return u.Disable == "1" || (std::atoi(u.Privilege.c_str()) & 1) == 1;
  }

  // Whether a command the terminal took wrote user aPin's record with an empty card.
  bool CardBlanked(const std::string &aPin) {
    for (const pushemu::TCommandRecord &c : Terminal().Commands()) {
      const std::string &t = c.Text;
      const bool user = t.find("USERINFO") != std::string::npos || t.find("DATA UPDATE user") != std::string::npos;
      if (!user || t.find("Pin=" + aPin) == std::string::npos && t.find("PIN=" + aPin) == std::string::npos) continue;
      for (const char *field : {"Card=", "CardNo="}) {
        const size_t at = t.find(field);
        if (at == std::string::npos) continue;
        const size_t v = at + std::strlen(field);
        if (v >= t.size() || t[v] == '\t' || t[v] == '\r' || t[v] == '\n') return true;
      }
    }
    return false;
  }
};

} // namespace

// A new card key goes to the terminal with its card in the first write of the user: no write of it
// ever carries an empty card (a stall after such a write would leave the user without its card).
TEST_P(PushKeyOutcome, AKeyWriteNeverBlanksTheCardFirst) {
  ASSERT_NO_FATAL_FAILURE(ConnectWith(Acc() ? "GXOUTACC0001" : "GXOUTATT0001", Acc() ? 41 : 42, {}));
  std::unique_ptr<TBIOKey> key = Device->CreateNewKey();
  key->SetID(5);
  key->SetName("Card5");
  key->SetAC(132);
  key->SetCodeCard("5500055");
  key->SetEnabled(1);
  key->SetShedule(0, AlwaysWeekMask());
  TfmUser editor(nullptr, false, TqvkClock::System());
  editor.SetFormMode(fmAdd);
  editor.CurrentDevice = Device.get();
  editor.Key = key.get();
  // The access-control kind takes no validity or identification type of a user's own: the save
  // says so (a warning), and is done.
  TqvkDialogs::SetHandler([this](const TqvkDialogRequest &r, QString &) {
    FAsked.append(r);
    return TqvkDialogRequest::anYes;
  });
  EXPECT_TRUE(Access()->SaveUserKey(&editor)) << LastText().toStdString();
  ASSERT_TRUE(WaitFor([&] { return Terminal().FindUser("5").has_value(); }));
  EXPECT_EQ(Terminal().FindUser("5")->Card, "5500055");
  EXPECT_FALSE(CardBlanked("5"));
  // A change of the name alone keeps the card on the terminal through the write.
  std::unique_ptr<TBIOKey> renamed = Device->KeysCash()->GetValue(5, false);
  ASSERT_TRUE(renamed);
  renamed->SetName("Card5b");
  editor.SetFormMode(fmEdit);
  editor.Key = renamed.get();
  List()->setCurrentItem(List()->topLevelItem(0));
  EXPECT_TRUE(Access()->SaveUserKey(&editor)) << LastText().toStdString();
  InstallAnswers();
  ASSERT_TRUE(WaitFor([&] { return Terminal().FindUser("5") && Terminal().FindUser("5")->Name == "Card5b"; }));
  EXPECT_EQ(Terminal().FindUser("5")->Card, "5500055");
  EXPECT_FALSE(CardBlanked("5"));
  for (const TqvkDialogRequest &r : FAsked) EXPECT_FALSE(r.Text.contains(QString::fromUtf8("не сохранен"))) << r.Text.toStdString();
}

// The terminal takes the user's write and does not answer: the overlay's Cancel ends the save
// within seconds, the window does not say it saved, and the key is read back.
TEST_P(PushKeyOutcome, CancelEndsASaveTheTerminalDoesNotAnswerWithinSeconds) {
  ASSERT_NO_FATAL_FAILURE(ConnectWith(Acc() ? "GXOUTACC0002" : "GXOUTATT0002", Acc() ? 43 : 44, {}));
  Terminal().SetCommandPolicy(Acc() ? "DATA UPDATE user" : "DATA UPDATE USERINFO", pushemu::TCommandPolicy::NoAnswer());
  std::unique_ptr<TBIOKey> key = Device->CreateNewKey();
  key->SetID(5);
  key->SetName("Card5");
  key->SetAC(132);
  key->SetCodeCard("5500055");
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
  std::chrono::steady_clock::time_point pressed{};
  probe.FOnTick = [&] {
    if (pressed != std::chrono::steady_clock::time_point{}) return;
    // Cancel once the command is with the terminal.
    bool sent = false;
    for (const pushemu::TCommandRecord &c : Terminal().Commands())
      sent = sent || c.Text.find(Acc() ? "DATA UPDATE user" : "DATA UPDATE USERINFO") != std::string::npos;
    TBlurProgress *o = Page->Runner().Overlay();
    if (!sent || !o || !o->CancelButton()->isVisible() || !o->CancelButton()->isEnabled()) return;
    pressed = std::chrono::steady_clock::now();
    Screenshot(Page.get(), Acc() ? QStringLiteral("push_key_save_stalled_acc.png") : QStringLiteral("push_key_save_stalled_att.png"));
    QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
  };
  const bool saved = Access()->SaveUserKey(&editor);
  const auto ended = std::chrono::steady_clock::now();
  probe.FOnTick = nullptr;
  InstallAnswers();
  ASSERT_NE(pressed, std::chrono::steady_clock::time_point{}) << "Cancel was never offered";
  EXPECT_LT(ended - pressed, cPushCancelEndsWithin);
  EXPECT_FALSE(saved);
  ASSERT_FALSE(FAsked.isEmpty());
  const QString text = FAsked.last().Text;
  EXPECT_FALSE(text.contains(QString::fromUtf8("успешно"))) << text.toStdString();
  // What the window says the terminal holds is what it holds: it has no user 5.
  EXPECT_FALSE(Terminal().FindUser("5").has_value());
  EXPECT_FALSE(text.contains(QString::fromUtf8("сохранен не полностью"))) << text.toStdString();
  EXPECT_FALSE(Device->KeysCash()->Contains(5) && !text.contains(QString::fromUtf8("неизвестно"))) << text.toStdString();
}

// The same through the key editor, as the installer saves a new card key: the Cancel the window
// offers while the terminal does not answer ends the save within seconds, and the editor closes
// with the window's word on what the terminal holds.
TEST_P(PushKeyOutcome, CancelEndsTheEditorsSaveWithinSeconds) {
  ASSERT_NO_FATAL_FAILURE(ConnectWith(Acc() ? "GXOUTACC0004" : "GXOUTATT0004", Acc() ? 47 : 48, {}));
  const char *write = Acc() ? "DATA UPDATE user" : "DATA UPDATE USERINFO";
  Terminal().SetCommandPolicy(write, pushemu::TCommandPolicy::NoAnswer());
  std::chrono::steady_clock::time_point pressed{}, closed{};
  bool seen = false;
  ExpectWindow<TfmUser>(
      [&](TfmUser *e) {
        Find<QLineEdit>(e->Access(), "edCard")->setText("5500055");
        TqvkDialogs::SetHandler([this](const TqvkDialogRequest &r, QString &) {
          FAsked.append(r);
          return TqvkDialogRequest::anYes;
        });
        gxgui::TFreezeProbe probe;
        probe.FOnTick = [&] {
          if (pressed != std::chrono::steady_clock::time_point{}) return;
          bool sent = false;
          for (const pushemu::TCommandRecord &c : Terminal().Commands()) sent = sent || c.Text.find(write) != std::string::npos;
          if (!sent) return;
          // The Cancel the window shows on top.
          for (QWidget *w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("BusyOverlay") && w->isVisible() && w->window() == e)
              if (auto *cancel = w->findChild<QPushButton *>(QStringLiteral("CancelButton"));
                  cancel && cancel->isVisible() && cancel->isEnabled()) {
                pressed = std::chrono::steady_clock::now();
                Screenshot(e, Acc() ? QStringLiteral("keyeditor_push_save_stalled_acc.png")
                                    : QStringLiteral("keyeditor_push_save_stalled_att.png"));
                QTest::mouseClick(cancel, Qt::LeftButton);
                return;
              }
        };
        e->PressSave();
        closed = std::chrono::steady_clock::now();
        probe.FOnTick = nullptr;
        InstallAnswers();
        if (e->isVisible()) e->reject();
      },
      &seen);
  C<QAction>("miAddCard")->trigger();
  ASSERT_TRUE(seen);
  ASSERT_NE(pressed, std::chrono::steady_clock::time_point{}) << "no Cancel was offered while the terminal did not answer";
  EXPECT_LT(closed - pressed, cPushCancelEndsWithin);
  ASSERT_FALSE(FAsked.isEmpty());
  EXPECT_FALSE(FAsked.last().Text.contains(QString::fromUtf8("успешно"))) << FAsked.last().Text.toStdString();
  EXPECT_FALSE(Terminal().FindUser("2").has_value());
}

// The device server itself stops answering (its process stopped) while a key is saved: Cancel ends
// the save within seconds, the read that follows it is not waited for long either, and the window
// says that what the terminal holds is not known.
TEST_P(PushKeyOutcome, CancelEndsASaveTheDeviceServerDoesNotAnswer) {
  ASSERT_NO_FATAL_FAILURE(ConnectWith(Acc() ? "GXOUTACC0005" : "GXOUTATT0005", Acc() ? 49 : 50, {}));
  const qint64 server = FServer->processId();
  ASSERT_GT(server, 0);
  // Whatever happens below, the server goes on again before the test ends.
  struct TResume {
    qint64 Pid;
    bool Stopped = false;
    ~TResume() {
      if (Stopped) ::kill(pid_t(Pid), SIGCONT);
    }
  } resume{server};
  std::unique_ptr<TBIOKey> key = Device->CreateNewKey();
  key->SetID(5);
  key->SetName("Card5");
  key->SetAC(132);
  key->SetCodeCard("5500055");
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
  std::chrono::steady_clock::time_point pressed{};
  probe.FOnTick = [&] {
    if (pressed != std::chrono::steady_clock::time_point{}) return;
    TBlurProgress *o = Page->Runner().Overlay();
    if (!o || !o->CancelButton()->isVisible() || !o->CancelButton()->isEnabled()) return;
    if (!resume.Stopped) {
      // The save is under way: the server stops.
      resume.Stopped = ::kill(pid_t(server), SIGSTOP) == 0;
      return;
    }
    pressed = std::chrono::steady_clock::now();
    QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
  };
  // The overlay comes only once the save lasts: the first write is held up by the terminal.
  Terminal().SetCommandPolicy(Acc() ? "DATA UPDATE user" : "DATA UPDATE USERINFO", pushemu::TCommandPolicy::AfterMs(gxgui::cHoldMs));
  const bool saved = Access()->SaveUserKey(&editor);
  const auto ended = std::chrono::steady_clock::now();
  probe.FOnTick = nullptr;
  InstallAnswers();
  ASSERT_TRUE(resume.Stopped);
  ASSERT_NE(pressed, std::chrono::steady_clock::time_point{}) << "Cancel was never offered";
  EXPECT_LT(ended - pressed, cPushCancelEndsWithin);
  EXPECT_FALSE(saved);
  ASSERT_FALSE(FAsked.isEmpty());
  EXPECT_TRUE(FAsked.last().Text.contains(QString::fromUtf8("неизвестно"))) << FAsked.last().Text.toStdString();
  EXPECT_TRUE(Device->KeysCash()->InDoubt(5));
}

// Keys the terminal gave with the type "ЛЮБОЙ" (any credential), with and without a password or a
// card: a mass edit of the active flag changes that flag alone on the terminal, and nothing else.
TEST_P(PushKeyOutcome, AMassEditWorksOnKeysAsTheTerminalGaveThem) {
  std::vector<pushemu::TPushUser> users;
  for (int i : {48, 49, 50}) {
    pushemu::TPushUser u;
    u.Pin = std::to_string(i);
    u.Name = "Key" + std::to_string(i);
    if (i == 49) u.Password = "4949";
    if (i == 50) u.Card = "5000050";
    u.Verify = "0";
    users.push_back(u);
  }
  ASSERT_NO_FATAL_FAILURE(ConnectWith(Acc() ? "GXOUTACC0003" : "GXOUTATT0003", Acc() ? 45 : 46, users));
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  std::vector<std::string> before;
  for (const pushemu::TPushUser &u : Terminal().Users()) before.push_back(UserLine(u, false));
  List()->setCurrentItem(List()->topLevelItem(0));
  List()->selectAll();
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  C<QCheckBox>("chbUserActiv")->click();
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(true); // the result
  Click("btnSaveMultiEdit");
  // (The access-control kind adds what it takes no place for.)
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Ключи успешно изменены!"))) << LastText().toStdString();
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<pushemu::TPushUser> now = Terminal().Users();
    return std::all_of(now.begin(), now.end(), [](const pushemu::TPushUser &u) { return Disabled(u); });
  }));
  std::vector<std::string> after;
  for (const pushemu::TPushUser &u : Terminal().Users()) after.push_back(UserLine(u, false));
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PushKeyOutcome, ::testing::Values(pushemu::TTerminalKind::Att, pushemu::TTerminalKind::Acc),
                         [](const ::testing::TestParamInfo<pushemu::TTerminalKind> &i) {
                           return i.param == pushemu::TTerminalKind::Acc ? "AccessControl" : "Attendance";
                         });
