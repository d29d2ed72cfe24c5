#pragma once
// What the synchronisation tests share: a terminal that answers its queue line by line as a
// script says, requests with a body as the HTTP layer hands them over, and a session that sees a
// connected attendance terminal with its template kinds switched on.
#include <QElapsedTimer>
#include <QSet>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "gatrix_fixture.h"
#include "uGatrixSQL.h"
#include "uGatrixSyncPackages.h"
#include "serverrun.h"

// A terminal answering, on a thread, the items of its queue as a terminal fetches them (oldest
// first): each line gets the Return the script gives for it (none: that line gets no reply of its
// own); items whose ID the script holds back (aHold) stay in the queue unanswered.
class TScriptTerminal {
public:
  using TScript = std::function<std::optional<int>(const QString &aID, const QString &aLine)>;

  TScriptTerminal(TZKTecoPushDevice *aDevice, TScript aScript = {}, std::function<bool(const QString &aID)> aHold = {})
      : FDevice(aDevice), FScript(std::move(aScript)), FHold(std::move(aHold)), FThread([this] { Run(); }) {}
  ~TScriptTerminal() {
    FStop = true;
    FThread.join();
  }
  // Every line answered so far, "C:<id>:<text>", in order.
  QStringList Lines() {
    std::lock_guard<std::mutex> g(FLock);
    return FLines;
  }
  // The IDs of the items answered, in order.
  QStringList IDs() {
    std::lock_guard<std::mutex> g(FLock);
    return FIDs;
  }

private:
  void Run() {
    while (!FStop) {
      const auto items = FDevice->CommandList()->Items();
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto &item = *it;
        if (item->CallbackDone() || (FHold && FHold(item->CommandID()))) continue;
        {
          std::lock_guard<std::recursive_mutex> ig(item->ItemLock());
          for (int j = 0; j < item->Count(); ++j) {
            const QString line = item->Get(j);
            const QString text = line.section(QLatin1Char(':'), 2);
            const std::optional<int> r = FScript ? FScript(item->CommandID(), text) : std::optional<int>(0);
            if (r) item->SetCommandReply(j, std::make_unique<TZKTecoPushDeviceCommandReply>(item->CommandID(), "DATA", *r));
            std::lock_guard<std::mutex> g(FLock);
            FLines << line;
          }
        }
        {
          std::lock_guard<std::mutex> g(FLock);
          FIDs << item->CommandID();
        }
        item->DoCallback(FDevice, nullptr);
        FDevice->CommandList()->DeleteByObject(item.get());
      }
      TThread::Sleep(2);
    }
  }

  TZKTecoPushDevice *FDevice;
  TScript FScript;
  std::function<bool(const QString &)> FHold;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  QStringList FLines;
  QStringList FIDs;
  std::thread FThread;
};

// The bounded wait, every 5 ms up to 15 s unless told.
inline bool Eventually(const std::function<bool()> &aProbe, int aMs = 15000) { return serverrun::WaitUntil(aProbe, aMs, 5); }

// A wait on the clock that the test thread enters next: that thread's first reading of the clock
// after this is made is the wait's start. A step of the clock made before it would be lost to the
// wait, so the thread that moves the clock asks Started() first, however the threads happen to be
// scheduled.
class TWaitStart {
public:
  // The wait runs on the server's own clock: its monotonic readings are watched.
  explicit TWaitStart(TTestServerClock &aClock) : FClock(aClock) { aClock.Watch(std::this_thread::get_id()); }
  TWaitStart(const TWaitStart &) = delete;
  TWaitStart &operator=(const TWaitStart &) = delete;

  bool Started() const { return Eventually([this] { return FClock.WatchedReads() > 0; }, 60000); }

private:
  TTestServerClock &FClock;
};

class SyncFixture : public GatrixFixture {
protected:
  // Moves the test's clock, and the server's own when the test runs the parts on one: the waits
  // and time limits count on its monotonic reading.
  void Advance(qint64 aMs) {
    FClock->AdvanceMs(aMs);
    if (FServerClock) FServerClock->AdvanceMs(aMs);
  }
  // Moves the clock in aStepMs steps until aDone holds (bounded); the time moved.
  qint64 AdvanceUntil(const std::atomic<bool> &aDone, qint64 aStepMs, qint64 aMaxMs) {
    qint64 moved = 0;
    while (!aDone && moved < aMaxMs) {
      Advance(aStepMs);
      moved += aStepMs;
      TThread::Sleep(1);
    }
    return moved;
  }
  // Moves the clock in aStepMs steps until aDone holds, however far: a wait on the clock ends
  // whenever it took its start. Bounded by real time, two minutes.
  void AdvanceUntilDone(const std::atomic<bool> &aDone, qint64 aStepMs) {
    QElapsedTimer t;
    t.start();
    while (!aDone && t.elapsed() < 120000) {
      Advance(aStepMs);
      TThread::Sleep(1);
    }
  }
  // A connected attendance terminal the session "A" sees, its kinds switched on as given.
  TZKTecoPushDevice *SyncTerminal(const QString &aSN = QStringLiteral("SN1"), bool aFinger = true, bool aFace = true,
                                  bool aPalm = true) {
    TZKTecoPushDevice *d = Terminal(aSN);
    Clients().UpdateDeviceList(d);
    SetOption(d, "FingerFunOn", aFinger ? "1" : "0");
    SetOption(d, "FaceFunOn", aFace ? "1" : "0");
    SetOption(d, "PvFunOn", aPalm ? "1" : "0");
    return d;
  }
  static void SetOption(TZKTecoPushDevice *d, const QString &aName, const QString &aValue) {
    Exec(d, "REPLACE INTO OptionInfo(OptionName,OptionValue) VALUES(?,?)", {aName, aValue});
  }
  // A request with a body as the HTTP layer hands it over; aAnnounced: its Content-Length (the
  // body's size when -1).
  static std::unique_ptr<TqvkHTTPData> Request(const QString &aQuery, const QByteArray &aBody, qint64 aAnnounced = -1) {
    auto data = std::make_unique<TqvkHTTPData>();
    data->CreateHeader(true);
    const qint64 length = aAnnounced < 0 ? aBody.size() : aAnnounced;
    data->Header()->SetHeaderText("POST /gatrix/receive?" + aQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                  QString::number(length) + "\r\n\r\n");
    if (!aBody.isEmpty()) data->Write(aBody.constData(), aBody.size());
    return data;
  }
  // A receive command as the dispatcher hands it to its handler.
  struct TReceive {
    std::unique_ptr<TqvkHTTPData> Data;
    TGatrixCommand Cmd;
    TReceive(int aCommand, const QString &aToken, const QByteArray &aBody, qint64 aAnnounced = -1)
        : Data(Request(QString("CommandID=%1&DeviceID=%2").arg(aCommand).arg(aToken), aBody, aAnnounced)) {
      Cmd.Data = Data.get();
      Cmd.Command = aCommand;
      Cmd.Cmd = QString::number(aCommand);
      Cmd.Token = aToken;
      Cmd.Params = Data->Request()->Params();
    }
  };
  // The events of a drained queue with the given CommandID.
  static QStringList EventsOf(const QStringList &aEvents, int aCommand) {
    QStringList r;
    const QString head = QString("{\"CommandID\":%1,").arg(aCommand);
    for (const QString &e : aEvents)
      if (e.startsWith(head)) r << e;
    return r;
  }
  // The Param of events 3010 as (value, code) pairs, in order.
  static QList<QPair<int, int>> Statuses(const QStringList &aEvents) {
    QList<QPair<int, int>> r;
    for (const QString &e : EventsOf(aEvents, 3010)) {
      const quint32 p = quint32(e.section("\"Param\":", 1).section('}', 0, 0).toLongLong());
      r << qMakePair(int(p >> 16), int(p & 0xFFFF));
    }
    return r;
  }
  // The progress texts (events 3000) in order.
  static QStringList Texts(const QStringList &aEvents) {
    QStringList r;
    for (const QString &e : EventsOf(aEvents, 3000)) r << e.section("\"Param\":\"", 1).chopped(2);
    return r;
  }
};

// A session "A" that sees one connected attendance terminal with fingers switched on (faces and
// palms off), its events drained.
class SessionSyncFixture : public SyncFixture {
protected:
  void SetUp() override { SetUpSession(false); }
  // aServerClock: the parts run on a clock of their own that only the test moves (FServerClock).
  void SetUpSession(bool aServerClock) {
    SyncFixture::SetUp();
    if (aServerClock) ServerClock();
    FDevice = SyncTerminal("SN1", true, false, false);
    FSession = Session("A");
    EventTexts(*FSession);
  }

  TZKTecoPushDevice *FDevice = nullptr;
  TGatrixClientPtr FSession;
};
