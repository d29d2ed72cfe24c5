#pragma once
// The client domain's pieces in a temporary program folder, with terminals of the PUSH list and
// a clock that moves only when told.
#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "codepage.h"
#include "config_values.h"
#include "push_fixture.h"
#include "qvkHTTPMessages.h"
#include "qvklkjson.h"
#include "qvklogger.h"
#include "uGXHiddenCallback.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"
#include "serverrun.h"


class GatrixFixture : public PushFixture {
protected:
  void TearDown() override {
    FClients.reset();
    PushFixture::TearDown();
  }

  TGatrixClientList &Clients() {
    if (!FClients) FClients = std::make_unique<TGatrixClientList>(FWorkers, Context());
    return *FClients;
  }
  // The client log written while aRun runs.
  QString ClientLogOf(const std::function<void()> &aRun) {
    const QString file = FDir.filePath("client.log");
    {
      TqvkCustomLogger log(TqvkClock::System());
      log.SetSaveInterval(0);
      log.SetFileName(file);
      Context()->SetClientLogger(&log);
      aRun();
      Context()->SetClientLogger(nullptr);
    }
    QString text;
    CodePage::ReadTextFile(file, text);
    QFile::remove(file);
    return text;
  }
  // Whether a line of aLog ends with aTail (its TAB-separated items, after the stamp).
  static bool LogHasLineEnding(const QString &aLog, const QString &aTail) {
    for (const QString &l : aLog.split(QLatin1Char('\n')))
      if (l.trimmed().endsWith(aTail)) return true;
    return false;
  }
  TGatrixClientPtr Session(const QString &aID, const QString &aName = QStringLiteral("GXprog")) {
    TGatrixClientPtr c;
    Clients().AddClient(aID, c, aName);
    return c;
  }
  // A registered terminal with its token, an address, an ID and a model, connected.
  TZKTecoPushDevice *Terminal(const QString &aSN, const QString &aModel = QStringLiteral("ZK-ProFace"),
                              const QString &aIP = QStringLiteral("10.0.0.5"), int aID = 7, bool aConnected = true) {
    TZKTecoPushDevice *d = Quiet(aSN, QStringLiteral("att"));
    d->SetModel(aModel);
    d->SetIPAddress(aIP);
    d->SetDeviceID(aID);
    List().UpdateDB(d->SelfIndex());
    d->SetConnected(aConnected);
    return d;
  }
  void Connect(TZKTecoPushDevice *d, bool aConnected) {
    d->SetConnected(aConnected);
    Clients().UpdateDeviceList(d);
  }
  // The top-level objects of a JSON array text, as they were written.
  static QStringList SplitArray(const QString &aText) {
    QStringList r;
    int depth = 0, start = -1;
    bool inString = false, escaped = false;
    for (int i = 0; i < aText.size(); ++i) {
      const QChar ch = aText[i];
      if (inString) {
        if (escaped) escaped = false;
        else if (ch == QLatin1Char('\\')) escaped = true;
        else if (ch == QLatin1Char('"')) inString = false;
        continue;
      }
      if (ch == QLatin1Char('"')) inString = true;
      else if (ch == QLatin1Char('{')) {
        if (depth++ == 0) start = i;
      } else if (ch == QLatin1Char('}')) {
        if (--depth == 0) r << aText.mid(start, i - start + 1);
      }
    }
    return r;
  }
  // The events of a drained queue, each as it was queued.
  static QStringList EventTexts(TGatrixClient &c) { return SplitArray(c.EventList()->GetText()); }
  static QString Token(TZKTecoPushDevice *d) { return QString::number(d->Token()); }

  // The lines of the terminal's queue in the order they would be sent, one text per item with
  // its lines joined by "|".
  static QStringList QueueLines(TZKTecoPushDevice *d) {
    QStringList r;
    const auto items = d->CommandList()->Items();
    for (auto it = items.rbegin(); it != items.rend(); ++it) r << (*it)->ToStringList().join("|");
    return r;
  }
public:
  // "Result" of a command result; -999 when there is none.
  static int JsonResult(const QString &aReply) {
    const qsizetype p = aReply.indexOf("\"Result\":");
    if (p < 0) return -999;
    qsizetype e = p + 9;
    while (e < aReply.size() && (aReply[e] == '-' || aReply[e].isDigit())) ++e;
    return aReply.mid(p + 9, e - p - 9).toInt();
  }
  // A statement on the terminal database, done when this returns (the queue keeps its order).
  static void Exec(TZKTecoPushDevice *d, const QString &aSQL, const QVariantList &aParams = {}) {
    d->DB()->Send(aSQL, aParams);
    Rows(d, "SELECT 1");
  }
  // The rows of a query, each "name=value" cells joined by TAB.
  static QStringList Rows(TZKTecoPushDevice *d, const QString &aSQL, const QVariantList &aParams = {}) {
    TqvkCustomColumnList rows;
    rows.SetColumnSeparator('\t');
    rows.SetNameValueSeparator('\t');
    rows.SetCellNameValueSeparator('=');
    d->DB()->Query(aSQL, aParams, &rows);
    return rows.ToStringList();
  }

protected:

  std::unique_ptr<TGatrixClientList> FClients;
};

// A transmit command as the dispatcher hands it to its handler: the body's lines, the command
// number and the terminal with its token.
struct TTransmit {
  TqvkCustomStrings Params;
  TGatrixCommand Cmd;

  TTransmit(int aCommand, TZKTecoPushDevice *aDevice, const QStringList &aLines = {}) {
    Params.AddStrings(aLines);
    Cmd.Command = aCommand;
    Cmd.Cmd = QString::number(aCommand);
    Cmd.Token = aDevice ? QString::number(aDevice->Token()) : QStringLiteral("0");
    Cmd.Device = aDevice;
    Cmd.Params = &Params;
  }
  // The command result the handler is expected to answer.
  QString Result(int aResult, const QString &aData = QString()) const {
    return MakeCommandResult(Cmd.Cmd, Cmd.Token, aResult, aData);
  }
};

// A request header as a client sends it.
inline std::unique_ptr<TqvkHTTPClientHeader> RequestHeader(const QList<QPair<QString, QString>> &aFields,
                                                          const QByteArray &aURI = "/gatrix/receive") {
  auto h = std::make_unique<TqvkHTTPClientHeader>();
  h->SetMethod("GET");
  h->SetURI(aURI);
  for (const auto &f : aFields) h->SetValuesEx(f.first, f.second);
  return h;
}

// A terminal that polls: on another thread it answers the queued items whose ID is aId (every
// item when empty), each line with Return aReturn, and takes them off the queue. aBefore sees
// each item first (what the terminal would upload along with its answer).
class TAnsweringTerminal {
public:
  explicit TAnsweringTerminal(TZKTecoPushDevice *aDevice, const QString &aId = QString(),
                              std::function<void(TZKTecoPushDeviceCommandListItem &)> aBefore = {}, int aReturn = 0)
      : FThread([this, aDevice, aId, aBefore, aReturn] {
          for (int i = 0; i < 2000 && !FStop; ++i) {
            // Oldest first, as a terminal fetches them.
            const auto items = aDevice->CommandList()->Items();
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
              const auto &item = *it;
              if ((!aId.isEmpty() && item->CommandID() != aId) || item->CallbackDone()) continue;
              if (aBefore) aBefore(*item);
              for (int j = 0; j < item->Count(); ++j)
                item->SetCommandReply(j, std::make_unique<TZKTecoPushDeviceCommandReply>(item->CommandID(), "X", aReturn));
              TqvkCustomStrings data;
              data.Add("row");
              item->DoCallback(aDevice, &data);
              aDevice->CommandList()->DeleteByObject(item.get());
            }
            TThread::Sleep(5);
          }
        }) {}
  ~TAnsweringTerminal() {
    FStop = true;
    FThread.join();
  }

private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// What a TAnsweringTerminal saw, one text per item (lines joined by "|").
struct TSeen {
  std::mutex Lock;
  QStringList Items;
  std::function<void(TZKTecoPushDeviceCommandListItem &)> Hook() {
    return [this](TZKTecoPushDeviceCommandListItem &aItem) {
      std::lock_guard<std::mutex> g(Lock);
      Items << aItem.ToStringList().join("|");
    };
  }
  QStringList Get() {
    std::lock_guard<std::mutex> g(Lock);
    return Items;
  }
};

// A terminal that polls through the exchanger's own poll answer and posts its replies through
// the exchanger's reply handling, as the real requests do, on another thread. aScript sees each
// command line (its ID and text) and gives the Return to answer, or none to leave it unanswered
// (the item then stays in flight); it may store what the terminal would upload first. Every
// line it saw is kept.
class TScriptedTerminal {
public:
  using TScript = std::function<std::optional<int>(const QString &aId, const QString &aText)>;
  TScriptedTerminal(TZKTecoPushDevice *aDevice, TScript aScript)
      : FThread([this, aDevice, aScript] {
          while (!FStop) {
            const TZKTecoPushAnswer answer = aDevice->Exchanger()->PollAnswer();
            QStringList replies;
            if (answer.Send && answer.Text != QLatin1String("OK")) {
              for (const QString &line : answer.Text.split('\n')) {
                const QString id = line.section(':', 1, 1), text = line.section(':', 2);
                {
                  std::lock_guard<std::mutex> g(FLock);
                  FSeen << line;
                }
                if (const std::optional<int> r = aScript(id, text))
                  replies << "ID=" + id + "&Return=" + QString::number(*r) + "&CMD=" + text.section(' ', 0, 0);
              }
            }
            if (!replies.isEmpty()) aDevice->Exchanger()->ProcessCommandReply(replies.join('\n'));
            TThread::Sleep(3);
          }
        }) {}
  ~TScriptedTerminal() {
    FStop = true;
    FThread.join();
  }
  QStringList Seen() {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen;
  }
  // Waits until a line beginning with aPrefix was sent (at most aMs).
  bool WaitSeen(const QString &aPrefix, int aMs = 10000) {
    return serverrun::WaitUntil(
        [&] {
          for (const QString &l : Seen())
            if (l.startsWith(aPrefix)) return true;
          return false;
        },
        aMs, 5);
  }

private:
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  QStringList FSeen;
  std::thread FThread;
};
