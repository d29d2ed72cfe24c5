// Jobs on a push terminal whose device server stops (SIGSTOP) part way, on both kinds of push
// terminal (attendance and access-control): each request a job makes of the server is stalled in
// turn, and the stall ends by the overlay's Cancel (the server goes on right after it) or by the
// stall running out after the utility stopped waiting (the server then does what it was asked,
// late). What the window says must agree with what the terminal then holds, read from the
// emulator once everything has settled: "успешно" only for work the terminal did, "не сохранен"
// only for work it did not do, and where the outcome is not known the window says so.
#include "devicepage_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <signal.h>

#include "uKeyEditor.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "bwTypes.h"
#include "codepage.h"
#include "uUserEnrol.h"
#include "uUserEnrolSession.h"
#include "uUserAccess.h"
#include "uZKPushSDK.h"
#include "uZKDriverSeam.h"

using namespace pagetest;

namespace {

using TSteady = std::chrono::steady_clock;

// The command number of a request the utility sent the device server (0: none in it).
int CommandOf(const std::string &aText) {
  const size_t at = aText.find("CommandID=");
  return at == std::string::npos ? 0 : std::atoi(aText.c_str() + at + 10);
}

const char *KindName(pushemu::TTerminalKind aKind) {
  return aKind == pushemu::TTerminalKind::Acc ? "AccessControl" : "Attendance";
}

class PushStallTable;

// One job of the table, as the window runs it. Seed: the terminal's keys and the page the job
// starts from (connected, keys read). Run: the job, every question answered Yes; true when the
// window tells the job done. Reads: the job only reads the terminal.
struct TPushStallJob {
  const char *Name;
  std::function<void(PushStallTable &)> Seed;
  std::function<bool(PushStallTable &)> Run;
  bool Reads = false;
};

struct TPushStallRow {
  TPushStallJob Job;
  pushemu::TTerminalKind Kind;
};
// A row named in the test's output by its job and kind.
void PrintTo(const TPushStallRow &aRow, std::ostream *aOut) { *aOut << aRow.Job.Name << " on the " << KindName(aRow.Kind) << " kind"; }

class PushStallTable : public DevicePage, public ::testing::WithParamInterface<TPushStallRow> {
public:
  using DevicePage::TokenOf;
  using DevicePage::C;
  using DevicePage::Click;
  using DevicePage::Device;
  using DevicePage::Expect;
  using DevicePage::FAnswers;
  using DevicePage::FAsked;
  using DevicePage::FDir;
  using DevicePage::ShowTab;

protected:
  void TearDown() override {
    FDispatch.reset();
    if (Editor) Editor->done(QDialog::Rejected);
    Editor.reset();
    Resume();
    if (FResumer.joinable()) FResumer.join();
    if (FRelay) FRelay->OnRequest = nullptr;
    DevicePage::TearDown();
    FRelay.reset();
  }

  // --- the stall: the server stops as the aStep-th request of the utility (counted from now)
  // begins; aHoldMs > 0: it goes on by itself that long after, else when Resume() is called.
  void StallAt(int aStep, int aHoldMs) {
    FHoldMs = aHoldMs;
    FSent = 0;
    FStallAt = aStep;
  }
  void Resume() {
    {
      std::lock_guard<std::mutex> g(FResumeLock);
      FResumeNow = true;
    }
    FResumeWake.notify_all();
    if (FStopped.exchange(false)) ::kill(FServerPid, SIGCONT);
  }
  bool Stopped() const { return FStopped; }
  // The stopped server ends (killed, as a crash ends it) and is started again on its port, with
  // its folder as it was.
  void Restart() {
    if (FResumer.joinable()) FResumer.join();
    FStopped = false;
    ::kill(FServerPid, SIGKILL);
    FServer->waitForFinished(10000);
    ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServerOnPort(FServer, GXSERVER_BIN, FDir.path(), FPort, QStringList(), 20000));
    FServerPid = pid_t(FServer->processId());
  }

  void OnRequest(const std::string &aHead) {
    if (aHead.rfind("POST /gatrix/transmit", 0) != 0) return;
    if (++FSent != FStallAt.load()) return;
    FStallAt = 0;
    if (::kill(FServerPid, SIGSTOP) != 0) return;
    FStopped = true;
    if (FHoldMs <= 0) return;
    if (FResumer.joinable()) FResumer.join();
    {
      std::lock_guard<std::mutex> g(FResumeLock);
      FResumeNow = false;
    }
    FResumer = std::thread([this, hold = FHoldMs.load()] {
      std::unique_lock<std::mutex> g(FResumeLock);
      FResumeWake.wait_for(g, std::chrono::milliseconds(hold), [this] { return FResumeNow; });
      g.unlock();
      if (FStopped.exchange(false)) ::kill(FServerPid, SIGCONT);
    });
  }

public:
  // The table's run of the row: each step stalled and ended by Cancel (aCancel), or by the stall
  // running out (aRunsOut).
  void EachStepStalled(bool aCancel, bool aRunsOut);

  // --- the seeds
  pushemu::TPushTerminalEmulator &Terminal() { return *FTerminals.back(); }
  bool Acc() const { return GetParam().Kind == pushemu::TTerminalKind::Acc; }

  // A fresh terminal of the row's kind holding aUsers (each with a password, the second with a
  // card, as an installer's would), on the same server, reached through the relay; connected and
  // its keys read into the list. Each run has a terminal, a page and a key cache of its own.
  void Fresh(int aUsers, const std::function<void(pushemu::TPushTerminalEmulator &)> &aMore = {}) {
    FDispatch.reset();
    if (Editor) Editor->done(QDialog::Rejected);
    Editor.reset();
    if (Page) Page->SetCurrentDevice(nullptr);
    Page.reset();
    if (Device) Device->Disconnect();
    Device.reset();
    if (!FTerminals.empty()) FTerminals.back()->Stop();
    // (The server keeps its own folder beside the utility's.)
    QDir(FDir.path() + QStringLiteral("/DevConf/GX")).removeRecursively();
    Page = std::make_unique<TDeviceFrame>(*Settings, Clock);
    Page->Ping = [](const QString &, int) { return true; };
    Page->resize(1100, 760);
    Page->show();
    const int id = 100 + int(FTerminals.size());
    const pushemu::TTerminalKind kind = GetParam().Kind;
    const std::string sn = std::string(Acc() ? "GXPSA" : "GXPST") + std::to_string(1000000 + id);
    ASSERT_NO_FATAL_FAILURE(StartPush(sn, id, "VeskGX SF10T", [kind](pushemu::TPushTerminalSettings &s) {
      pushemu::TPushTerminalSettings k = pushemu::TPushTerminalSettings::For(kind, s.SerialNumber);
      k.Port = s.Port;
      k.DeviceID = s.DeviceID;
      k.DeviceName = s.DeviceName;
      s = k;
    }));
    if (!FRelay) {
      FServerPid = pid_t(FServer->processId());
      FRelay = std::make_unique<gxgui::THoldingProxy>(FPort);
      FRelay->OnRequest = [this](const std::string &aHead) { OnRequest(aHead); };
    }
    static const char *names[] = {"Ivanov", "Petrov", "Sidorov", "Kuznetsov"};
    for (int i = 0; i < aUsers; ++i) {
      pushemu::TPushUser u;
      u.Pin = std::to_string(5 + i);
      u.Name = names[i % 4];
      u.Password = "1111";
      if (i == 1) u.Card = "4500045";
      Terminal().AddUser(u, true);
    }
    if (aMore) aMore(Terminal());
    ASSERT_TRUE(WaitFor([&] { return Terminal().PendingUploads() == 0; }));
    Device->SetServerAddress(QStringLiteral("127.0.0.1:%1").arg(FRelay->Port()));
    ASSERT_TRUE(BindAndConnect());
    Device->SetDataSetIsSynchronized(true);
    ShowTab("tsUsersMain");
    Expect(true); // whatever the read says, if anything
    Click("btReadKeyFull");
    FAnswers.clear();
    FAsked.clear();
    SetTimeout(FTimeoutMs);
  }
  // The push transport waits aMs for each answer of the server.
  void SetTimeout(int aMs) {
    auto *push = qobject_cast<TZKPushSDK *>(Device->Transport());
    ASSERT_TRUE(push && push->BioApi());
    push->BioApi()->SetTimeout(aMs);
  }

  QTreeWidget *List() { return C<QTreeWidget>("lstViewKey"); }
  QTreeWidgetItem *Row(int aID) {
    const QString prefix = ZeroPad(aID, 4) + QLatin1Char(' ');
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0).startsWith(prefix)) return List()->topLevelItem(i);
    return nullptr;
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
    TZKDeviceSF10T source;
    source.SetClock(TqvkClock::System());
    source.KeysCash()->SetFilePath(FDir.path() + QStringLiteral("/source.km"));
    source.SheduleCash()->InitShedules();
    for (const auto &[id, name, password] : {std::tuple{5, "Ivanov I.", "5555"}, std::tuple{40, "Orlov", "4040"}}) {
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
  // --- an enrolment at the terminal, from the key editor of a new key 32 identified by aCode.
  // The terminal holds key 214748364 (the number the utility would take for its enrolment user
  // first): the enrolment takes another and leaves that key alone.
  void FreshForEnrolment(int aCode) {
    Editor.reset();
    FDispatch.reset();
    Fresh(1, [](pushemu::TPushTerminalEmulator &t) {
      pushemu::TPushUser u;
      u.Pin = "214748364";
      u.Name = "Guest";
      u.Password = "2147";
      t.AddUser(u, true);
      // The card the person holds to the terminal.
      t.SetCommandHandler([&t](const pushemu::TPushCommand &c) -> std::optional<pushemu::TCommandAnswer> {
        if (c.Text.rfind("ENROLL_MF", 0) != 0) return std::nullopt;
        const std::string pin = c.Text.substr(c.Text.find("PIN=") + 4, c.Text.find('\t') - c.Text.find("PIN=") - 4);
        std::optional<pushemu::TPushUser> u = t.FindUser(pin);
        if (!u) return pushemu::TCommandAnswer{-1};
        u->Card = "4242";
        t.AddUser(*u, true);
        return pushemu::TCommandAnswer{};
      });
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Device->KeysCash()->Contains(214748364));
    // The server's events of this session go to the device, as the utility's dispatcher does it:
    // not while the editor's exchange uses the device, nor while the server is stopped (the poll
    // would hold the window).
    FPoll->SetTimeout(1000);
    FDispatch = std::make_unique<QTimer>();
    FDispatch->setInterval(50);
    QObject::connect(FDispatch.get(), &QTimer::timeout, [this] {
      if (FDispatching || Stopped() || (Editor && Editor->Enrol()->Runner().Busy())) return;
      FDispatching = true;
      TTZKPushRespoceList list(FPoll->Receive(QString()));
      for (int i = 0; i < list.Count(); ++i) {
        const TZKPushRespoce *e = list.GetItem(i);
        if (e->DeviceID() == Device->Token()) DispatchPushEvent(Device.get(), e->CommandID(), e->Param(), e->Data());
      }
      FDispatching = false;
    });
    FDispatch->start();
    FKey = Device->CreateNewKey();
    FKey->SetID(32);
    FKey->SetOwner(QStringLiteral("Novikov"));
    FKey->SetAccessCombination(quint8(aCode));
    Editor = std::make_unique<TfmUser>(nullptr, true, Clock);
    Editor->SetFormMode(fmAdd);
    Editor->CurrentDevice = Device.get();
    Editor->Key = FKey.get();
    Editor->show();
    ASSERT_TRUE(WaitFor([this] { return Editor->isVisible(); }));
  }
  // aAction of the editor, until the enrolment has ended: what it read is in the editor (aRead), or
  // nothing is under way any more.
  bool Enrol(QAction *aAction, const std::function<bool()> &aRead) {
    const size_t mark = Mark();
    aAction->trigger();
    // The enrolment starts on a posted event: its end is looked for only once it has begun. Its
    // start (and a stall of it, and its cancel) can run whole in the window's nested wait, out of
    // sight of this one: it has begun when it has asked the server anything.
    WaitFor([&] {
      return aRead() || !CommandsSince(mark).empty() || Editor->Enrol()->Runner().Busy() ||
             Editor->Enrol()->Session()->BlurProgress || Editor->Enrol()->Session()->WatchdogRunning();
    });
    // A card read under way is the prompt to hold the card, until the read comes.
    auto *holdCard = Editor->Access()->findChild<QLabel *>(QStringLiteral("lbHoldCard"));
    WaitFor([&] {
      return aRead() || (!Editor->Enrol()->Runner().Busy() && !Editor->Enrol()->Session()->BlurProgress &&
                         !Editor->Enrol()->Session()->WatchdogRunning() && !(holdCard && !holdCard->isHidden()));
    });
    // The enrolment's end (the temporary user deleted) runs after the read is shown.
    WaitFor([&] { return !Editor->Enrol()->Runner().Busy() && !Editor->Enrol()->Session()->BlurProgress; });
    return aRead();
  }
  std::unique_ptr<TBIOKey> FKey;
  std::unique_ptr<TfmUser> Editor;
  std::unique_ptr<QTimer> FDispatch;
  bool FDispatching = false;

  // The messages shown (not the questions).
  QStringList Messages() const {
    QStringList r;
    for (const TqvkDialogRequest &a : FAsked)
      if (a.Kind == TqvkDialogRequest::dkMessage && !a.YesNo && !a.Cancel) r << a.Text;
    return r;
  }

  // --- reading the terminal back
  // The terminal's users that are keys, as the key cache would hold them.
  QString TerminalKeys() {
    QStringList lines;
    for (const pushemu::TPushUser &u : Terminal().Users())
      if (std::atoi(u.Privilege.c_str()) < 2)
        lines << QStringLiteral("%1 %2 pw=%3 card=%4")
                     .arg(QString::fromStdString(u.Pin), QString::fromStdString(u.Name), QString::fromStdString(u.Password),
                          QString::fromStdString(u.Card.empty() || u.Card == "0" ? std::string("0") : u.Card));
    lines.sort();
    return lines.join(QLatin1Char('\n'));
  }
  QString CachedKeys() {
    QStringList lines;
    TBIOKeyList *cache = Device->KeysCash();
    for (int id : cache->Items()) {
      std::unique_ptr<TBIOKey> k = cache->GetValue(id, false);
      if (!k) continue;
      lines << QStringLiteral("%1 %2 pw=%3 card=%4")
                   .arg(id)
                   .arg(k->Name(), k->Passw(), k->CodeCard().isEmpty() ? QStringLiteral("0") : k->CodeCard());
    }
    lines.sort();
    return lines.join(QLatin1Char('\n'));
  }
  // Everything the terminal holds of its users: every field, the templates, the windows and the
  // users' windows of either kind.
  std::string TerminalState() {
    std::ostringstream o;
    std::vector<pushemu::TPushUser> users = Terminal().Users();
    std::sort(users.begin(), users.end(), [](const auto &a, const auto &b) { return a.Pin < b.Pin; });
    for (const pushemu::TPushUser &u : users)
      o << u.Pin << " " << u.Name << " pri=" << u.Privilege << " pw=" << u.Password << " card=" << u.Card
        << " grp=" << u.Group << " tz=" << u.TimeZones << " verify=" << u.Verify << " start=" << u.StartTime
        << " end=" << u.EndTime << " disable=" << u.Disable << "\n";
    std::vector<std::string> templates;
    for (const pushemu::TPushTemplate &t : Terminal().Templates())
      templates.push_back(t.Pin + "/" + std::to_string(t.Type) + "/" + std::to_string(t.No) + (t.Duress ? "d" : ""));
    std::sort(templates.begin(), templates.end());
    for (const std::string &t : templates) o << "template " << t << "\n";
    for (const char *table : {"timezone", "userauthorize", "AccTimeZone", "AccGroup", "AccUserAuthorize"}) {
      std::vector<std::string> rows;
      for (const pushemu::TFieldList &row : Terminal().TableRows(table)) {
        std::string line;
        for (const auto &[name, value] : row) line += name + "=" + value + " ";
        rows.push_back(line);
      }
      std::sort(rows.begin(), rows.end());
      for (const std::string &r : rows) o << table << " " << r << "\n";
    }
    return o.str();
  }
  // The terminal has done what it was asked: nothing waits for its answer, and nothing new has come
  // for it over ten of its polls.
  // Counted in the terminal's own requests, not in time: on a loaded machine a server busy with its
  // disk can leave the terminal unanswered longer than any quiet time would allow for.
  void SettleTerminal() {
    size_t seen = size_t(-1);
    int64_t mark = 0;
    TSteady::time_point since = TSteady::now();
    WaitFor([&] {
      const size_t now = Terminal().Commands().size();
      const pushemu::TPushCounters counters = Terminal().Counters();
      const int64_t answered = counters.Requests - counters.Failures;
      if (now != seen || Terminal().PendingAnswers() > 0) {
        seen = now;
        mark = answered;
        since = TSteady::now();
      }
      return answered - mark >= 10 && TSteady::now() - since > std::chrono::milliseconds(500);
    });
  }

  // Every question answered Yes, every message taken, a file dialog answered with FOpenFile, while
  // aJob runs; once the server has stopped, the overlay's Cancel is pressed (aCancel) and the
  // server goes on, or the stall runs out by itself.
  void RunStalled(const std::function<void()> &aJob, bool aCancel) {
    TqvkDialogs::SetHandler([this](const TqvkDialogRequest &r, QString &v) {
      FAsked.append(r);
      if (r.Kind == TqvkDialogRequest::dkOpenFile || r.Kind == TqvkDialogRequest::dkSaveFile) v = FOpenFile;
      return TqvkDialogRequest::anYes;
    });
    gxgui::TFreezeProbe probe;
    bool pressed = false;
    probe.FOnTick = [&] {
      if (!aCancel || pressed || !Stopped()) return;
      // The Cancel on show: the page's, or the key editor's over an enrolment.
      for (QWidget *w : QApplication::allWidgets()) {
        auto *o = qobject_cast<TBlurProgress *>(w);
        if (!o || !o->isVisible() || !o->CancelButton()->isVisible() || !o->CancelButton()->isEnabled()) continue;
        pressed = true;
        QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
        Resume();
        return;
      }
    };
    aJob();
    probe.FOnTick = nullptr;
    FStallAt = 0;
    Resume();
    InstallAnswers();
  }

  // The file a file dialog is answered with while a job runs.
  QString FOpenFile;
  // The transport's wait for each answer: the clean run and a stall the Cancel ends wait long; a
  // stall that runs out outlasts the transport's wait.
  int FTimeoutMs = 60000;

private:
  std::unique_ptr<gxgui::THoldingProxy> FRelay;
  std::atomic<int> FStallAt{0}, FSent{0}, FHoldMs{0};
  std::atomic<bool> FStopped{false};
  pid_t FServerPid = 0;
  std::thread FResumer;
  std::mutex FResumeLock;
  std::condition_variable FResumeWake;
  bool FResumeNow = false;

public:
  // The job's requests to the server since aFrom (index into the relay's requests): their
  // command numbers in order.
  size_t Mark() const { return FRelay ? FRelay->Requests().size() : 0; }
  std::vector<int> CommandsSince(size_t aFrom) const {
    std::vector<int> r;
    const std::vector<gxgui::THoldingProxy::TRequest> all = FRelay->Requests();
    for (size_t i = aFrom; i < all.size(); ++i)
      if (all[i].Text.rfind("POST /gatrix/transmit", 0) == 0) r.push_back(CommandOf(all[i].Text));
    return r;
  }
};

const TPushStallJob cPushStallJobs[] = {
    {"KeySave",
     [](PushStallTable &s) { s.Fresh(1); },
     [](PushStallTable &s) {
       std::unique_ptr<TBIOKey> k = s.Device->KeysCash()->GetValue(5, false);
       if (!k) return false;
       k->SetName(QStringLiteral("Ivanov I."));
       k->SetPassw("5555");
       k->SetShedule(0, cWorkdays);
       return s.SaveKey(k.get(), fmEdit);
     }},
    {"NewKey",
     [](PushStallTable &s) { s.Fresh(1); },
     [](PushStallTable &s) {
       std::unique_ptr<TBIOKey> k = s.Device->CreateNewKey();
       k->SetID(32);
       k->SetName(QStringLiteral("Novikov"));
       k->SetAC(132);
       k->SetCodeCard("3200032");
       k->SetEnabled(1);
       k->SetShedule(0, AlwaysWeekMask());
       return s.SaveKey(k.get(), fmAdd);
     }},
    {"KeyDeletion",
     [](PushStallTable &s) { s.Fresh(2); },
     [](PushStallTable &s) {
       s.List()->clearSelection();
       s.List()->setCurrentItem(s.Row(6));
       s.Click("btDeleteKey");
       return !s.Row(6) && s.Messages().isEmpty();
     }},
    {"MassDeletion",
     [](PushStallTable &s) { s.Fresh(3); },
     [](PushStallTable &s) {
       s.List()->setCurrentItem(s.List()->topLevelItem(0));
       s.List()->selectAll();
       s.Click("btDeleteKey");
       return s.Messages().contains(QString::fromUtf8("Ключи успешно удалены!"));
     }},
    {"MassEdit",
     [](PushStallTable &s) { s.Fresh(3); },
     [](PushStallTable &s) {
       s.List()->setCurrentItem(s.List()->topLevelItem(0));
       s.List()->selectAll();
       s.Click("btChangeKey");
       s.C<QCheckBox>("chbUserActiv")->click();
       s.Click("btnSaveMultiEdit");
       return !s.Messages().isEmpty() && s.Messages().last().startsWith(QString::fromUtf8("Ключи успешно изменены!"));
     }},
    {"KeySync",
     [](PushStallTable &s) { s.Fresh(3); },
     [](PushStallTable &s) {
       s.Click("btReadKeyFull");
       return s.Messages().isEmpty();
     },
     true},
    {"Import",
     [](PushStallTable &s) {
       s.Fresh(2);
       s.ImportFile();
     },
     [](PushStallTable &s) {
       s.Click("AdvGlowButton2");
       return !s.Messages().isEmpty() && s.Messages().last().startsWith(QString::fromUtf8("Импорт успешно завершен."));
     }},
    {"Export",
     [](PushStallTable &s) {
       s.Fresh(3);
       s.FOpenFile = s.FDir.path() + QStringLiteral("/export.conf");
       QFile::remove(s.FOpenFile);
     },
     [](PushStallTable &s) {
       s.Click("AdvGlowButton1");
       return !s.Messages().isEmpty() && s.Messages().last() == QString::fromUtf8("Экспорт успешно завершен.");
     },
     true},
    {"FingerEnrolment",
     [](PushStallTable &s) { s.FreshForEnrolment(129); },
     [](PushStallTable &s) {
       auto *text = s.Editor->Enrol()->findChild<QPlainTextEdit *>(QStringLiteral("memKS"));
       return s.Enrol(s.Editor->Enrol()->findChild<QAction *>(QStringLiteral("miFingerScan")),
                      [text] { return !text->toPlainText().isEmpty(); });
     },
     true},
    {"CardEnrolment",
     [](PushStallTable &s) { s.FreshForEnrolment(132); },
     [](PushStallTable &s) {
       auto *card = s.Editor->Access()->findChild<QLineEdit *>(QStringLiteral("edCard"));
       return s.Enrol(s.Editor->Access()->findChild<QAction *>(QStringLiteral("miCardScan")),
                      [card] { return card->text() == QStringLiteral("4242"); });
     },
     true},
    {"StandardWindows",
     [](PushStallTable &s) {
       s.Fresh(2);
       s.ShowTab("tsService");
     },
     [](PushStallTable &s) {
       s.Click("btStandardTimes");
       return !s.Messages().isEmpty() &&
              s.Messages().last().startsWith(QString::fromUtf8("Запись стандартных окон времени завершена"));
     }},
};

// The rows of the jobs on the page (aEnrolment false) or of the key editor's enrolments.
std::vector<TPushStallRow> Rows(bool aEnrolment) {
  std::vector<TPushStallRow> r;
  for (const TPushStallJob &j : cPushStallJobs)
    if (QByteArray(j.Name).endsWith("Enrolment") == aEnrolment)
      for (pushemu::TTerminalKind k : {pushemu::TTerminalKind::Att, pushemu::TTerminalKind::Acc})
        // The access-control kind has no card enrolment: its refusal is the push route's own test.
        if (!(k == pushemu::TTerminalKind::Acc && QByteArray(j.Name) == "CardEnrolment")) r.push_back({j, k});
  return r;
}

// The enrolments' rows, one kind of fixture apart.
class PushStallEnrolment : public PushStallTable {};

} // namespace

// Each job run once without a stall (the requests it makes of the server, what it leaves on the
// terminal), then again with the server stopped as each of its requests begins in turn: ended by
// the overlay's Cancel, and, for every third step, by the stall running out after the transport
// stopped waiting. After each run, once the terminal has done what it was asked: a job the window
// tells done left the terminal as the clean run did; a save it tells not done ("не сохранен!")
// left the terminal as it was; unless the window says the outcome is not known, the key cache
// (the list) holds what the terminal holds; an export told done holds every key the terminal
// holds, and one not told done wrote no file.
void PushStallTable::EachStepStalled(bool aCancel, bool aRunsOut) {
  const TPushStallJob &job = GetParam().Job;
  const std::string name = job.Name;
  ASSERT_NO_FATAL_FAILURE(job.Seed(*this));
  const std::string start = TerminalState();
  const size_t mark = Mark();
  bool done = false;
  RunStalled([&] { done = job.Run(*this); }, false);
  SettleTerminal();
  const std::vector<int> codes = CommandsSince(mark);
  const int commands = int(codes.size());
  const std::string clean = TerminalState();
  ASSERT_TRUE(done) << name << ": " << Messages().join(QStringLiteral(" | ")).toStdString();
  ASSERT_GT(commands, 0);
  if (!job.Reads) {
    ASSERT_NE(clean, start) << name;
  }
  // Each step of the job: a run of the same command is one step, stalled at its first request; the
  // job's last request is a step of its own.
  std::vector<int> steps;
  for (int i = 0; i < commands; ++i)
    if (i == 0 || codes[size_t(i)] != codes[size_t(i - 1)] || i == commands - 1) steps.push_back(i + 1);
  for (size_t k = 0; k < steps.size(); ++k)
    for (const bool cancel : {true, false}) {
      const int step = steps[k];
      if (cancel ? !aCancel : !aRunsOut) continue;
      // A stall that runs out costs the transport's wait: every third step, the first among them.
      if (!cancel && k % 3 != 0) continue;
      SCOPED_TRACE(QStringLiteral("%1 (%2), request %3 of %4 (command %5), %6")
                       .arg(QLatin1String(job.Name), QLatin1String(KindName(GetParam().Kind)))
                       .arg(step)
                       .arg(commands)
                       .arg(codes[size_t(step - 1)])
                       .arg(cancel ? QStringLiteral("Cancel") : QStringLiteral("the stall runs out"))
                       .toStdString());
      FTimeoutMs = cancel ? 60000 : 4000;
      ASSERT_NO_FATAL_FAILURE(job.Seed(*this));
      const std::string before = TerminalState();
      ASSERT_EQ(before, start);
      const QString cacheBefore = CachedKeys();
      FAsked.clear();
      StallAt(step, cancel ? 0 : 6000);
      bool told = false;
      RunStalled([&] { told = job.Run(*this); }, cancel);
      SettleTerminal();
      const std::string after = TerminalState();
      const QStringList said = Messages();
      const QString all = said.join(QStringLiteral(" | "));
      // Done only for work the terminal did.
      if (told) {
        EXPECT_EQ(after, clean) << all.toStdString();
      }
      // "не сохранен!" alone: nothing of the key reached the terminal.
      for (const QString &m : said)
        if (m.endsWith(QString::fromUtf8(" не сохранен!")) && !m.contains(QLatin1Char('\n'))) {
          EXPECT_EQ(after, before) << m.toStdString();
        }
      // The cache follows the terminal, unless the window says what the terminal holds is not known
      // (then a read keeps what the cache had).
      const bool unknown = all.contains(QString::fromUtf8("неизвестно")) || all.contains(QString::fromUtf8("не считаны")) ||
                           all.contains(QString::fromUtf8("прервано"));
      if (!unknown) {
        EXPECT_EQ(CachedKeys(), TerminalKeys()) << all.toStdString();
      } else if (job.Reads) {
        EXPECT_EQ(CachedKeys(), cacheBefore) << all.toStdString();
      }
      if (job.Reads) {
        EXPECT_EQ(after, before);
      }
      // An export told done holds every key of the terminal; one not told done wrote nothing.
      if (name == "Export") {
        QFile f(FOpenFile);
        if (told) {
          ASSERT_TRUE(f.open(QIODevice::ReadOnly));
          const QString text = CodePage::AnsiToString(f.readAll());
          for (const pushemu::TPushUser &u : Terminal().Users())
            EXPECT_TRUE(text.contains(QString::fromStdString(u.Name))) << u.Pin;
        } else {
          EXPECT_FALSE(f.exists()) << all.toStdString();
        }
      }
    }
}

TEST_P(PushStallTable, EachStepStalledAndCancelledTheWindowAgreesWithTheTerminal) { EachStepStalled(true, false); }

// The stall running out after the transport stopped waiting: the server, going on, finds the
// request given up; a read-back after it waits for what the terminal was sent before, so the window
// neither says "не сохранен!" for a key the terminal then holds nor "успешно" for keys it keeps.
TEST_P(PushStallTable, EachStepStalledUntilTheTransportGaveUpTheWindowAgreesWithTheTerminal) {
  EachStepStalled(false, true);
}

// The enrolments with the key 214748364 on the terminal (the enrolment takes another number and
// leaves that key alone). Each row is an entry of its own, outside the suite's one-process run.
TEST_P(PushStallEnrolment, EachStepStalledAndCancelledTheWindowAgreesWithTheTerminal) { EachStepStalled(true, false); }

INSTANTIATE_TEST_SUITE_P(Jobs, PushStallTable, ::testing::ValuesIn(Rows(false)),
                         [](const ::testing::TestParamInfo<TPushStallRow> &i) {
                           return std::string(i.param.Job.Name) + "_" + KindName(i.param.Kind);
                         });
INSTANTIATE_TEST_SUITE_P(Jobs, PushStallEnrolment, ::testing::ValuesIn(Rows(true)),
                         [](const ::testing::TestParamInfo<TPushStallRow> &i) {
                           return std::string(i.param.Job.Name) + "_" + KindName(i.param.Kind);
                         });

namespace {

// The same fixture, one kind at a time, for the server's restart.
class PushServerRestart : public PushStallTable {};

} // namespace

// The device server ends (killed) while the terminal's first write of a key save waits in it, and
// is started again on its port: the save's outcome as the window tells it agrees with what the
// terminal holds once it reports to the new server, and the list follows the terminal unless the
// window says the outcome is not known.
TEST_P(PushServerRestart, ASaveTheServerRestartsDuringAgreesWithTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(Fresh(1));
  const std::string before = TerminalState();
  std::unique_ptr<TBIOKey> k = Device->KeysCash()->GetValue(5, false);
  ASSERT_TRUE(k);
  k->SetName(QStringLiteral("Ivanov I."));
  k->SetPassw("5555");
  StallAt(1, 0);
  bool restarted = false;
  gxgui::TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (restarted || !Stopped()) return;
    restarted = true;
    Restart();
  };
  TqvkDialogs::SetHandler([this](const TqvkDialogRequest &r, QString &) {
    FAsked.append(r);
    return TqvkDialogRequest::anYes;
  });
  const bool saved = SaveKey(k.get(), fmEdit);
  probe.FOnTick = nullptr;
  InstallAnswers();
  ASSERT_TRUE(restarted);
  ASSERT_TRUE(WaitFor([&] { return Terminal().Connected() && TokenOf(Device->ID()) != 0; }));
  SettleTerminal();
  const std::string after = TerminalState();
  const QString all = Messages().join(QStringLiteral(" | "));
  const std::optional<pushemu::TPushUser> u = Terminal().FindUser("5");
  ASSERT_TRUE(u);
  if (saved) {
    EXPECT_EQ(u->Name, "Ivanov I.") << all.toStdString();
    EXPECT_EQ(u->Password, "5555") << all.toStdString();
  }
  for (const QString &m : Messages())
    if (m.endsWith(QString::fromUtf8(" не сохранен!")) && !m.contains(QLatin1Char('\n'))) {
      EXPECT_EQ(after, before) << m.toStdString();
    }
  if (!all.contains(QString::fromUtf8("неизвестно"))) {
    EXPECT_EQ(CachedKeys(), TerminalKeys()) << all.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PushServerRestart,
                         ::testing::Values(TPushStallRow{cPushStallJobs[0], pushemu::TTerminalKind::Att},
                                           TPushStallRow{cPushStallJobs[0], pushemu::TTerminalKind::Acc}),
                         [](const ::testing::TestParamInfo<TPushStallRow> &i) { return std::string(KindName(i.param.Kind)); });
