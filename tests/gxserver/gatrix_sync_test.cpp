// Key synchronisation in the server process against a terminal that answers as scripted: the
// lines the terminal receives, the progress texts, status and result events of a full and a
// difference synchronisation, deletions in packages, failed keys, and a terminal that never
// confirms its keys.
#include <gtest/gtest.h>

#include "gatrix_core_command.h"
#include "qvkHash.h"
#include "sync_fixture.h"
#include "uGatrixSyncCommands.h"

using namespace GXSync;

namespace {

const QString cSyncHeader = "ID,Owner,Enabled,level,Start,Finish,AC,Passw,Card,sh1,sh2,sh3,FingerHash";

QString FingerOf(int aKey) { return QString("FINGER%1").arg(aKey); }

// A key with a finger (verify mode 1) whose hash is the CRC-32 of its template, as the terminal
// database computes it.
QString KeyLine(int aKey, const QString &aName = QString(), const QString &aAC = "129") {
  return QStringList{QString::number(aKey), aName.isEmpty() ? QString("User%1").arg(aKey) : aName, "1", "0", "01.02.2024",
                     "31.12.2024", aAC, "", "", "", "", "", TqvkHash::SCRC32(FingerOf(aKey))}
      .join(',');
}

QByteArray Body(const QStringList &aKeys) { return (QStringList{cSyncHeader} + aKeys).join("\r\n").toUtf8(); }

QStringList KeyLines(int aFrom, int aTo) {
  QStringList r;
  for (int k = aFrom; k <= aTo; ++k) r << KeyLine(k);
  return r;
}

} // namespace

class GatrixSync : public SessionSyncFixture {
protected:
  void SetUp() override { SetUpSync(false); }
  // aServerClock: the parts' waits run on a clock only the test moves.
  void SetUpSync(bool aServerClock) {
    SetUpSession(aServerClock);
    // The core synchronises the terminals it chose (4098).
    FSession = FilteredSession(Clients(), FDevice, QStringLiteral("CORE"));
  }
  // The cache holds the fingers of the keys (as the core would have sent them).
  void CacheFingers(int aFrom, int aTo) {
    QList<TGatrixSQL::TTemplate> rows;
    for (int k = aFrom; k <= aTo; ++k) rows << TGatrixSQL::TTemplate{k, TqvkHash::SCRC32(FingerOf(k)), FingerOf(k)};
    Clients().DB()->StoreTemplates("Finger", rows);
  }
  bool Sync(const QByteArray &aBody, bool aDiff, qint64 aAnnounced = -1) {
    TReceive r(aDiff ? 89 : 88, Token(FDevice), aBody, aAnnounced);
    return CoreSyncKeysDiff(*FSession, r.Cmd, aDiff);
  }
  QString Result(int aParam, const QString &aData = QString()) {
    return QString("{\"CommandID\":62,\"DeviceID\":%1,\"Result\":0,\"Param\":%2%3}")
        .arg(Token(FDevice))
        .arg(aParam)
        .arg(aData.isEmpty() ? QString() : ",\"Data\":" + aData);
  }
};

TEST_F(GatrixSync, FullSynchronisation) {
  CacheFingers(1, 3);
  TScriptTerminal terminal(FDevice);
  EXPECT_TRUE(Sync(Body(KeyLines(1, 3)), false));
  EXPECT_EQ(terminal.IDs(), QStringList({"cleardt", "SYNC_TZ", "GET_TZ", "SNC_USER3", "SNC_FNGR3"}));
  const QStringList lines = terminal.Lines();
  EXPECT_TRUE(lines.contains("C:SNC_USER3:DATA UPDATE USERINFO PIN=3\tGrp=1\tName=User3\tExpires=1\tPri=0\tStartDatetime=2024-02-01"
                             "\tEndDatetime=2024-12-31\tVerify=1\tPasswd=\tCard=\tTZ=0001000200000000"));
  EXPECT_TRUE(lines.contains("C:SNC_FNGR3:DATA UPDATE FINGERTMP PIN=2\tFID=0\tValid=1\tTMP=FINGER2"));
  EXPECT_EQ(lines.count(), 1 + 50 + 1 + 3 + 3);
  const QStringList events = EventTexts(*FSession);
  EXPECT_EQ(Statuses(events), (QList<QPair<int, int>>{{3, 6}}));
  EXPECT_EQ(Texts(events), QStringList({"Прибор 7. Подготовка ключей к записи в прибор", "Прибор 7. Запись окон времени в прибор",
                                        "Прибор 7. Запись основной информации о 3 ключах в прибор",
                                        "Прибор 7. Проверка необходимости записи биометрических шаблонов в прибор",
                                        "Прибор 7. Запись 3 из 3 шаблонов отпечатков пальцев в прибор"}));
  EXPECT_EQ(EventsOf(events, 62), QStringList({Result(0)}));
  EXPECT_TRUE(EventsOf(events, 4095).isEmpty()) << "the cache had every template";
  EXPECT_EQ(Rows(FDevice, "SELECT Pin, Tmp FROM FP ORDER BY Pin"),
            QStringList({"Pin=1\tTmp=FINGER1", "Pin=2\tTmp=FINGER2", "Pin=3\tTmp=FINGER3"}));
}

// The same keys again by difference: nothing but the windows is written.
TEST_F(GatrixSync, DifferenceWithNothingChanged) {
  CacheFingers(1, 3);
  TScriptTerminal terminal(FDevice);
  ASSERT_TRUE(Sync(Body(KeyLines(1, 3)), false));
  EventTexts(*FSession);
  const int before = int(terminal.IDs().size());
  // A new name alone is no change.
  EXPECT_TRUE(Sync(Body({KeyLine(1), KeyLine(2, "Renamed"), KeyLine(3)}), true));
  EXPECT_TRUE(Eventually([&] { return terminal.IDs().size() >= before + 2; }));
  TThread::Sleep(50);
  EXPECT_EQ(terminal.IDs().mid(before), QStringList({"SYNC_TZ", "GET_TZ"}));
  const QStringList events = EventTexts(*FSession);
  EXPECT_EQ(Texts(events), QStringList({"Прибор 7. Подготовка ключей к записи в прибор", "Прибор 7. Запись окон времени в прибор",
                                        "Прибор 7. Новых или измененных ключей не обнаружено",
                                        "Прибор 7. Проверка необходимости записи биометрических шаблонов в прибор",
                                        "Прибор 7. Новых или измененных шаблонов отпечатков пальцев не обнаружено"}));
  EXPECT_EQ(EventsOf(events, 62), QStringList({Result(0)}));
}

// A key the core no longer has is deleted; a changed key and its template are written.
TEST_F(GatrixSync, DifferenceDeletesAndWritesChanges) {
  CacheFingers(1, 4);
  TScriptTerminal terminal(FDevice);
  ASSERT_TRUE(Sync(Body(KeyLines(1, 3)), false));
  EventTexts(*FSession);
  const int before = int(terminal.Lines().size());
  // Key 1 goes, key 2 gets a card verify mode, key 4 is new.
  EXPECT_TRUE(Sync(Body({KeyLine(2, QString(), "132"), KeyLine(3), KeyLine(4)}), true));
  // Deletions are not waited for; the last line sent is the new key's finger.
  ASSERT_TRUE(Eventually([&] { return terminal.IDs().contains("SNC_FNGR1"); }));
  const QStringList lines = terminal.Lines().mid(before);
  EXPECT_TRUE(lines.contains("C:delu0:DATA DELETE USERINFO PIN=1"));
  EXPECT_TRUE(lines.contains("C:delbd0:DATA DELETE FINGERTMP PIN=1")) << "its finger, which no key holds now";
  EXPECT_TRUE(lines.contains("C:SNC_USER2:DATA UPDATE USERINFO PIN=4\tGrp=1\tName=User4\tExpires=1\tPri=0\tStartDatetime=2024-02-01"
                             "\tEndDatetime=2024-12-31\tVerify=1\tPasswd=\tCard=\tTZ=0001000200000000"));
  EXPECT_TRUE(lines.contains("C:SNC_FNGR1:DATA UPDATE FINGERTMP PIN=4\tFID=0\tValid=1\tTMP=FINGER4"));
  EXPECT_FALSE(lines.join('\n').contains("PIN=3\t")) << "key 3 did not change";
  const QStringList events = EventTexts(*FSession);
  EXPECT_TRUE(Texts(events).contains("Прибор 7. Удаление лишних ключей"));
  EXPECT_TRUE(Texts(events).contains("Прибор 7. Удаление шаблонов отпечатков пальцев не связанных с ключами"));
  EXPECT_EQ(EventsOf(events, 62), QStringList({Result(0)}));
  EXPECT_EQ(Rows(FDevice, "SELECT Pin FROM USER ORDER BY Pin"), QStringList({"Pin=2", "Pin=3", "Pin=4"}));
  // The terminal's rows still gave key 2 its finger mode: its finger goes at the next difference.
  EXPECT_EQ(Rows(FDevice, "SELECT Pin FROM FP ORDER BY Pin"), QStringList({"Pin=2", "Pin=3", "Pin=4"}));
}

TEST_F(GatrixSync, DeletionsGoInPackagesOf252) {
  CacheFingers(1, 1);
  TScriptTerminal terminal(FDevice);
  for (int k = 1; k <= 300; ++k) Exec(FDevice, "INSERT INTO USER(Pin,Name) VALUES(?,'x')", {k + 1000});
  EXPECT_TRUE(Sync(Body({KeyLine(1)}), true));
  int deletes = 0;
  for (const QString &l : terminal.Lines())
    if (l.startsWith("C:delu0:")) ++deletes;
  EXPECT_EQ(deletes, 300);
  // Two items under the same ID: 252 lines and 48.
  EXPECT_EQ(terminal.IDs().count("delu0"), 2);
}

// Refused keys: 10 written and 2 failed is result 2 with the failed keys, which are deleted
// again; 2 written and 10 failed is result 1 with the written keys.
TEST_F(GatrixSync, FailedKeysAndResultCodes) {
  struct TCase {
    QSet<int> Refused;
    int Param;
    QString Data;
  } cases[] = {{{11, 12}, 2, "[11,12]"}, {{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 1, "[1,2]"}};
  CacheFingers(1, 12);
  for (const TCase &c : cases) {
    FDevice->CommandList()->Clear();
    TScriptTerminal terminal(FDevice, [&](const QString &aID, const QString &aLine) {
      const int pin = TGXCoreSyncThread::ExtractPin(aLine).toInt();
      return std::optional<int>(aID.startsWith("SNC_USER") && c.Refused.contains(pin) ? -1001 : 0);
    });
    EXPECT_TRUE(Sync(Body(KeyLines(1, 12)), false));
    const QStringList events = EventTexts(*FSession);
    EXPECT_EQ(EventsOf(events, 62), QStringList({Result(c.Param, c.Data)}));
    EXPECT_EQ(Statuses(events).count(qMakePair(11, 12)), 1);
    ASSERT_TRUE(Eventually([&] { return terminal.IDs().contains("DEL_USR" + QString::number(c.Refused.size())); }));
    EXPECT_TRUE(terminal.Lines().contains(QString("C:DEL_USR%1:DATA DELETE USERINFO PIN=12").arg(c.Refused.size())));
  }
  // Every key refused: result -1, no template is written and the terminal is cleared again.
  FDevice->CommandList()->Clear();
  EventTexts(*FSession);
  TScriptTerminal refusing(FDevice, [](const QString &aID, const QString &) {
    return std::optional<int>(aID.startsWith("SNC_USER") ? -1001 : 0);
  });
  EXPECT_FALSE(Sync(Body(KeyLines(1, 12)), false));
  const QStringList events = EventTexts(*FSession);
  EXPECT_EQ(EventsOf(events, 62), QStringList({Result(-1)}));
  int refused = 0;
  for (const auto &st : Statuses(events)) refused += st.second == 12 ? 1 : 0;
  EXPECT_EQ(refused, 12);
  // The clearing before the keys, and the one after them.
  ASSERT_TRUE(Eventually([&] { return refusing.IDs().count("cleardt") == 2; })) << refusing.IDs().join(',').toStdString();
  EXPECT_EQ(refusing.IDs().last(), "cleardt");
  EXPECT_EQ(refusing.IDs().filter("FNGR"), QStringList());
}

TEST_F(GatrixSync, NothingToWriteAndIncompleteBodies) {
  TScriptTerminal terminal(FDevice);
  // No key at all: the terminal is cleared.
  EXPECT_TRUE(Sync(Body({}), false));
  EXPECT_EQ(EventsOf(EventTexts(*FSession), 62), QStringList({Result(0)}));
  ASSERT_TRUE(Eventually([&] { return terminal.IDs() == QStringList({"cleardt"}); }));
  // A body shorter than announced: event 92, no result.
  EXPECT_FALSE(Sync(Body(KeyLines(1, 2)), false, 5000));
  EXPECT_EQ(EventTexts(*FSession), QStringList({QString("{\"CommandID\":92,\"DeviceID\":%1,\"Result\":0,\"Param\":1}").arg(Token(FDevice))}));
  EXPECT_FALSE(Sync(Body(KeyLines(1, 2)), true, 5000));
  EXPECT_TRUE(EventTexts(*FSession).first().endsWith("\"Param\":0}"));
  // An empty body, or a terminal the session does not see: result -1.
  EXPECT_FALSE(Sync(QByteArray(), false));
  EXPECT_EQ(EventsOf(EventTexts(*FSession), 62), QStringList({Result(-1)}));
  TReceive other(88, "12345", Body(KeyLines(1, 2)));
  EXPECT_FALSE(CoreSyncKeysDiff(*FSession, other.Cmd, false));
  EXPECT_EQ(EventTexts(*FSession), QStringList({"{\"CommandID\":62,\"DeviceID\":12345,\"Result\":0,\"Param\":-1}"}));
  EXPECT_EQ(terminal.IDs(), QStringList({"cleardt"}));
}

// A kind switched off: its local rows go, nothing is sent for it.
TEST_F(GatrixSync, KindSwitchedOff) {
  SetOption(FDevice, "FingerFunOn", "0");
  Exec(FDevice, "INSERT INTO FP(Pin,FID,Tmp) VALUES(1,0,'x')");
  TScriptTerminal terminal(FDevice);
  EXPECT_TRUE(Sync(Body(KeyLines(1, 2)), true));
  EXPECT_FALSE(terminal.IDs().join(',').contains("FNGR"));
  EXPECT_TRUE(Rows(FDevice, "SELECT Pin FROM FP").isEmpty());
  EXPECT_FALSE(Texts(EventTexts(*FSession)).contains("Прибор 7. Проверка необходимости записи биометрических шаблонов в прибор"));
}

// Missing templates are asked of the core; they are written once its package is stored.
TEST_F(GatrixSync, TemplatesAskedOfTheCore) {
  TScriptTerminal terminal(FDevice);
  std::atomic<bool> delivered{false};
  std::thread core([&] {
    if (!Eventually([&] { return !Clients().DB()->ReadIDs("NeedFinger").isEmpty(); })) return;
    TReceive r(4095, Token(FDevice), QString("1,%1,%2\r\n2,%3,%4").arg(TqvkHash::SCRC32(FingerOf(1)), FingerOf(1),
                                                                        TqvkHash::SCRC32(FingerOf(2)), FingerOf(2)).toUtf8());
    GXTemplates::StoreTemplatePackage(*FSession, r.Cmd);
    delivered = true;
  });
  EXPECT_TRUE(Sync(Body(KeyLines(1, 2)), false));
  core.join();
  EXPECT_TRUE(delivered);
  const QStringList events = EventTexts(*FSession);
  EXPECT_EQ(EventsOf(events, 4095).value(0),
            QString("{\"CommandID\":4095,\"DeviceID\":%1,\"Result\":0,\"Param\":0,\"Data\":[2,1]}").arg(Token(FDevice)));
  EXPECT_TRUE(terminal.Lines().contains("C:SNC_FNGR2:DATA UPDATE FINGERTMP PIN=1\tFID=0\tValid=1\tTMP=FINGER1"));
  EXPECT_EQ(EventsOf(events, 62), QStringList({Result(0)}));
}

// The terminal never confirms its keys: the run stops and reports failure; nothing is queued
// behind the unconfirmed writes ("CLEAR DATA" least of all), what it has not fetched is taken
// back, and its users stay as they were.
// The waits for the terminal's answers run out on a clock the test moves.
class GatrixSyncOnServerClock : public GatrixSync {
protected:
  void SetUp() override { SetUpSync(true); }
};

TEST_F(GatrixSyncOnServerClock, UnconfirmedKeysStopTheRun) {
  CacheFingers(1, 300);
  {
    TScriptTerminal terminal(FDevice);
    ASSERT_TRUE(Sync(Body(KeyLines(1, 3)), false));
  }
  EventTexts(*FSession);
  FDevice->CommandList()->Clear();
  TScriptTerminal silent(FDevice, {}, [](const QString &aID) { return aID.startsWith("SNC_USER"); });
  std::atomic<bool> done{false}, ready{false};
  std::thread clock([&] {
    // The first package is in flight, the others wait; then the clock runs out the wait,
    // whenever it started.
    ready = Eventually([&] {
      const auto near = FDevice->CommandList()->GetNearCommand();
      return FDevice->CommandList()->Count() == 2 && near && near->CommandID() == "SNC_USER192";
    });
    if (ready) FDevice->CommandList()->GetNearCommand()->BeginSend(FDevice->Context()->Clock().MonotonicMs());
    AdvanceUntilDone(done, 100000);
  });
  EXPECT_FALSE(Sync(Body(KeyLines(1, 300)), true));
  done = true;
  clock.join();
  ASSERT_TRUE(ready);
  const QStringList events = EventTexts(*FSession);
  EXPECT_EQ(EventsOf(events, 62), QStringList({Result(-1)}));
  EXPECT_TRUE(EventsOf(events, 4095).isEmpty());
  // Only the package in flight is left; nothing behind it.
  const QStringList queue = QueueLines(FDevice);
  ASSERT_EQ(queue.size(), 1);
  EXPECT_TRUE(queue[0].startsWith("C:SNC_USER192:DATA UPDATE USERINFO PIN=300\t"));
  EXPECT_FALSE(silent.IDs().contains("cleardt"));
  EXPECT_EQ(Rows(FDevice, "SELECT COUNT(*) AS n FROM USER"), QStringList({"n=3"}));
}
