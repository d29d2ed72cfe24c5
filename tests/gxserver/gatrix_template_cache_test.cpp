// The template cache "PolvarCore.db": requests for what the Need tables do not hold yet, template
// packages stored and struck from the Need table (every value bound), incomplete packages asked
// for again, the cache comparison, the three writers and the debug file of the face writer.
#include <gtest/gtest.h>

#include <QDir>

#include "sync_fixture.h"
#include "uGatrixSyncCommands.h"
#include "uGatrixTemplateCache.h"

using namespace GXTemplates;

namespace {

QStringList IDTexts(const QList<qint64> &aIDs) {
  QStringList r;
  for (qint64 id : aIDs) r << QString::number(id);
  return r;
}

// The IDs of a table as a sorted list.
QStringList SortedIDs(const QList<qint64> &aIDs) {
  QList<qint64> ids = aIDs;
  std::sort(ids.begin(), ids.end());
  return IDTexts(ids);
}

} // namespace

class GatrixTemplateCache : public SyncFixture {
protected:
  TGatrixSQL *DB() { return Clients().DB(); }
};

TEST_F(GatrixTemplateCache, RequestsOnlyWhatWasNotAskedBefore) {
  TGatrixClientPtr s = Session("A");
  EventTexts(*s);
  RequestTemplatePackages(*s, TGXTemplateKind::tkFinger, 77, {5, 7});
  EXPECT_EQ(EventTexts(*s), QStringList({"{\"CommandID\":4095,\"DeviceID\":77,\"Result\":0,\"Param\":0,\"Data\":[5,7]}"}));
  RequestTemplatePackages(*s, TGXTemplateKind::tkFinger, 77, {5, 7, 9});
  EXPECT_EQ(EventTexts(*s), QStringList({"{\"CommandID\":4095,\"DeviceID\":77,\"Result\":0,\"Param\":0,\"Data\":[9]}"}));
  RequestTemplatePackages(*s, TGXTemplateKind::tkFinger, 77, {5});
  RequestTemplatePackages(*s, TGXTemplateKind::tkPalm, 77, {});
  EXPECT_TRUE(EventTexts(*s).isEmpty());
  RequestTemplatePackages(*s, TGXTemplateKind::tkPalm, 77, {5});
  EXPECT_EQ(EventTexts(*s), QStringList({"{\"CommandID\":4093,\"DeviceID\":77,\"Result\":0,\"Param\":0,\"Data\":[5]}"}));
  EXPECT_EQ(SortedIDs(DB()->ReadIDs("NeedFinger")), QStringList({"5", "7", "9"}));
}

// A complete package strikes its keys from the Need table (the list of keys is bound, so it
// never ends with a stray comma) and the core is asked for what is still missing.
TEST_F(GatrixTemplateCache, CompletePackageIsStoredAndTheRestAskedFor) {
  TGatrixClientPtr s = Session("A");
  RequestTemplatePackages(*s, TGXTemplateKind::tkFinger, 77, {5, 7, 9});
  EventTexts(*s);
  TReceive r(4095, "77", "5,123,AAAA\r\n7,-4,BB'BB\r\n");
  const QString log = ClientLogOf([&] { StoreTemplatePackage(*s, r.Cmd); });
  EXPECT_FALSE(log.contains("пропущены")) << log.toStdString();
  EXPECT_EQ(EventTexts(*s),
            QStringList({"{\"CommandID\":3000,\"DeviceID\":0,\"Result\":0,\"Param\":\"Получен пакет из 2 биошаблонов (Finger)\"}",
                         "{\"CommandID\":4095,\"DeviceID\":77,\"Result\":0,\"Param\":0,\"Data\":[9]}"}));
  EXPECT_EQ(IDTexts(DB()->ReadIDs("NeedFinger")), QStringList({"9"}));
  const auto rows = DB()->ReadTemplates("Finger", {5, 7});
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].Hash, "123");
  EXPECT_EQ(rows[1].Hash, "-4");
  EXPECT_EQ(rows[1].Template, "BB'BB");

  // The last one: nothing more is asked for.
  TReceive last(4095, "77", "9,1,CCCC");
  StoreTemplatePackage(*s, last.Cmd);
  EXPECT_EQ(EventTexts(*s).size(), 1);
  EXPECT_TRUE(DB()->ReadIDs("NeedFinger").isEmpty());
}

TEST_F(GatrixTemplateCache, IncompletePackageIsAskedForAgain) {
  TGatrixClientPtr s = Session("A");
  RequestTemplatePackages(*s, TGXTemplateKind::tkFace, 77, {5, 7});
  EventTexts(*s);
  TReceive r(4094, "77", "5,1,AAAA", 100);
  StoreTemplatePackage(*s, r.Cmd);
  EXPECT_EQ(EventTexts(*s),
            QStringList({"{\"CommandID\":3000,\"DeviceID\":0,\"Result\":0,\"Param\":\"Повторный запрос пакета биошаблонов (Face)\"}",
                         "{\"CommandID\":4094,\"DeviceID\":77,\"Result\":0,\"Param\":0,\"Data\":[5,7]}"}));
  EXPECT_TRUE(DB()->ReadTemplates("Face", {5}).isEmpty());
  // Another number, or no body: nothing at all.
  TReceive other(4096, "77", "5,1,AAAA");
  StoreTemplatePackage(*s, other.Cmd);
  TReceive empty(4094, "77", "");
  StoreTemplatePackage(*s, empty.Cmd);
  EXPECT_TRUE(EventTexts(*s).isEmpty());
}

// Key numbers and templates of a package are values, never SQL: lines that name no key or whose
// template would split a terminal line are left out, the rest is stored as sent.
TEST_F(GatrixTemplateCache, HostilePackageLines) {
  TGatrixClientPtr s = Session("A");
  RequestTemplatePackages(*s, TGXTemplateKind::tkFinger, 77, {5});
  TReceive r(4095, "77", "5) OR 1=1 --,1,AAAA\r\n0);DROP TABLE Finger;--,1,X\r\n6,1,A\tB\r\n8,2,'); DELETE FROM Finger; --\r\n"
                         "x9,3,GOOD\r\n,4,GOOD\r\n");
  const QString log = ClientLogOf([&] { StoreTemplatePackage(*s, r.Cmd); });
  // The log counts the lines left out.
  EXPECT_TRUE(LogHasLineEnding(log, "строки без номера ключа или с недопустимыми символами пропущены\tFinger\t5"))
      << log.toStdString();
  // A line whose key is not a number is refused, never stored under key 0.
  EXPECT_TRUE(DB()->ReadTemplates("Finger", {0}).isEmpty());
  EXPECT_EQ(DB()->ReadHashes("Finger").keys(), QList<qint64>({8}));
  const auto rows = DB()->ReadTemplates("Finger", {5, 6, 8});
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].ID, 8);
  EXPECT_EQ(rows[0].Template, "'); DELETE FROM Finger; --");
  EXPECT_EQ(IDTexts(DB()->ReadIDs("NeedFinger")), QStringList({"5"}));
}

// Numbers go to the database in statements of at most cParamsPerStatement places each: a list that
// fills its statements exactly, or is empty, sends no statement without places (which would fail).
TEST_F(GatrixTemplateCache, NumbersAreWrittenInWholeSlicesWithoutAnEmptyOne) {
  constexpr int full = TGatrixSQL::cParamsPerStatement;
  int n = 0;
  for (const int count : {0, 1, full - 1, full, full + 1, 2 * full}) {
    SCOPED_TRACE(count);
    auto db = TGatrixSQL::Open(FWorkers, FDir.path() + QStringLiteral("/slices%1.db").arg(++n));
    QList<qint64> ids;
    QList<TGatrixSQL::TTemplate> rows;
    for (int i = 1; i <= count; ++i) {
      ids << i;
      rows << TGatrixSQL::TTemplate{i, QString::number(i), QStringLiteral("T%1").arg(i)};
    }
    EXPECT_TRUE(db->AddIDs("NeedFinger", ids));
    EXPECT_TRUE(db->StoreTemplates("Finger", rows));
    EXPECT_EQ(db->ReadIDs("NeedFinger").size(), count);
    EXPECT_EQ(db->ReadTemplates("Finger", ids).size(), count);
    EXPECT_EQ(db->ReadHashes("Finger", ids).size(), count);
    EXPECT_TRUE(db->DeleteIDs("NeedFinger", ids));
    EXPECT_TRUE(db->ReadIDs("NeedFinger").isEmpty());
    EXPECT_TRUE(db->LastError().isEmpty()) << db->LastError().toStdString();
  }
}

// At every start the Need tables are emptied; the templates stay.
TEST_F(GatrixTemplateCache, StartKeepsTemplatesAndForgetsRequests) {
  const QString file = FDir.path() + "/cache.db";
  {
    auto db = TGatrixSQL::Open(FWorkers, file);
    db->AddIDs("NeedPalm", {1, 2});
    db->StoreTemplates("Palm", {{1, "9", "PP"}});
  }
  auto db = TGatrixSQL::Open(FWorkers, file);
  EXPECT_TRUE(db->ReadIDs("NeedPalm").isEmpty());
  EXPECT_EQ(db->ReadHashes("Palm").value(1), "9");
  EXPECT_TRUE(db->ReadIDs("Users; DROP TABLE Palm").isEmpty()) << "only the cache's own tables";
  EXPECT_EQ(db->ReadHashes("Palm").size(), 1);
}

TEST_F(GatrixTemplateCache, CompareWithTheCache) {
  QList<qint64> need;
  QHash<qint64, QString> rows;
  // An empty cache needs every key and deletes nothing.
  EXPECT_TRUE(GXSync::CompareTemplateCache(DB(), "Finger", {{5, "5 1"}, {6, "6 2"}}, need, rows));
  EXPECT_EQ(IDTexts(need), QStringList({"5", "6"}));
  DB()->StoreTemplates("Finger", {{5, "1", "A"}, {6, "3", "B"}, {9, "9", "C"}});
  // 5 agrees, 6 has another hash (its row goes), 7 is missing; 9 is no key's.
  EXPECT_TRUE(GXSync::CompareTemplateCache(DB(), "Finger", {{5, "5 1"}, {6, "6 2"}, {7, "7 4"}}, need, rows));
  EXPECT_EQ(IDTexts(need), QStringList({"7", "6"}));
  EXPECT_EQ(rows.keys(), QList<qint64>({9}));
  EXPECT_EQ(DB()->ReadHashes("Finger").keys().size(), 2);
  EXPECT_FALSE(DB()->ReadHashes("Finger").contains(6));
  EXPECT_FALSE(GXSync::CompareTemplateCache(DB(), "Finger", {{5, "5 1"}}, need, rows));
  EXPECT_FALSE(GXSync::CompareTemplateCache(DB(), "Finger", {}, need, rows));
  // Nothing compared: nothing needed and no cache rows left over from the call before.
  EXPECT_TRUE(need.isEmpty());
  EXPECT_TRUE(rows.isEmpty()) << rows.keys().size() << " rows of the call before";
}

TEST_F(GatrixTemplateCache, TemplateLines) {
  const QStringList palm = PalmLines("5", QString(11000, 'P'), "12", "0");
  ASSERT_EQ(palm.size(), 5);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(palm[i], QString("BIODATA Pin=5\tNo=0\tIndex=%1\tValid=1\tDuress=0\tType=8\tMajorVer=12\tMinorVer=0\tFormat=0\tTmp=")
                               .arg(i) +
                           QString(2688, 'P'));
  EXPECT_TRUE(palm[4].endsWith("\tIndex=4\tValid=1\tDuress=0\tType=8\tMajorVer=12\tMinorVer=0\tFormat=0\tTmp=" + QString(248, 'P')));
  EXPECT_TRUE(PalmLines("5", "PP", "1", "2")[1].endsWith("\tTmp="));
  EXPECT_EQ(FingerLine("5", "T"), "FINGERTMP PIN=5\tFID=0\tValid=1\tTMP=T");
  EXPECT_EQ(FaceLine("5", "T", "58", "2"),
            "BIODATA Pin=5\tNo=0\tIndex=0\tValid=1\tDuress=0\tType=9\tMajorVer=58\tMinorVer=2\tFormat=0\tTmp=T");
  EXPECT_EQ(PhotoLine("5", "/9j/ABC"), "BIOPHOTO PIN=5\tType=9\tSize=7\tFormat=0\tContent=/9j/ABC");
}

// Faces: JPEG photos one per package (SNC_PHT), templates as BIODATA type 9 in packages of 64;
// progress for each; failed and written photos kept apart.
TEST_F(GatrixTemplateCache, FaceWriterSplitsPhotosAndTemplates) {
  TZKTecoPushDevice *d = SyncTerminal();
  TGatrixClientPtr s = Session("A");
  EventTexts(*s);
  QList<TGatrixSQL::TTemplate> cache;
  TGXKeyLines hashes;
  QList<qint64> found;
  for (int k = 1; k <= 70; ++k) {
    cache << TGatrixSQL::TTemplate{k, "1", QString("FACE%1").arg(k)};
    hashes << TGXKeyLine{k, QString("%1 1").arg(k)};
    found << k;
  }
  for (int k = 71; k <= 72; ++k) {
    cache << TGatrixSQL::TTemplate{k, "1", QString("/9j/PHOTO%1").arg(k)};
    hashes << TGXKeyLine{k, QString("%1 1").arg(k)};
    found << k;
  }
  DB()->StoreTemplates("Face", cache);
  TScriptTerminal terminal(d, [](const QString &, const QString &aLine) {
    return std::optional<int>(aLine.contains("PIN=72") || aLine.contains("Pin=3\t") ? -9 : 0);
  });
  TGXKeyList failures, photos;
  TGXTemplateWrite w;
  w.Client = s.get();
  w.Device = d;
  w.Kind = TGXTemplateKind::tkFace;
  w.HashList = &hashes;
  w.TempList = &found;
  w.Failures = &failures;
  w.PhotosWritten = &photos;
  CovertFaceAndSendToDevice(w);
  EXPECT_TRUE(hashes.isEmpty());
  EXPECT_TRUE(found.isEmpty());
  EXPECT_EQ(photos.Items(), QStringList({"71"}));
  EXPECT_EQ(failures.Items(), QStringList({"3", "72"}));
  // Pass 1: keys 1 to 64, all templates; pass 2: keys 65 to 72, six templates and two photos.
  EXPECT_EQ(terminal.IDs(), QStringList({"SNC_FACE64", "SNC_FACE6", "SNC_PHT1", "SNC_PHT2"}));
  EXPECT_EQ(Texts(EventTexts(*s)),
            QStringList({"Прибор 7. Запись 64 из 72 шаблонов лиц в прибор", "Прибор 7. Запись 6 из 8 шаблонов лиц в прибор",
                         "Прибор 7. Запись 2 из 2 фотографий в прибор"}));
  EXPECT_EQ(Rows(d, "SELECT Pin, Type, Idx, Tmp FROM BioData WHERE Pin=1"), QStringList({"Pin=1\tType=9\tIdx=0\tTmp=FACE1"}));
  EXPECT_EQ(Rows(d, "SELECT Pin, Size, Content FROM BioPhoto"), QStringList({"Pin=71\tSize=11\tContent=/9j/PHOTO71"}));
}

// A pass that finds no template sleeps 2000 ms at a time until its limit; pending keys stay.
TEST_F(GatrixTemplateCache, PendingTemplatesThatNeverCome) {
  ServerClock();
  TZKTecoPushDevice *d = SyncTerminal();
  TGatrixClientPtr s = Session("A");
  TGXKeyLines pending{{5, "5 1"}, {6, "6 2"}};
  TGXKeyList failures;
  std::atomic<bool> done{false};
  qint64 moved = 0;
  std::thread clock([&] { moved = AdvanceUntil(done, 500, 20000); });
  GXSync::SendPendingTemplates(*s, d, TGXTemplateKind::tkFinger, pending, failures, nullptr, 3000, {});
  done = true;
  clock.join();
  EXPECT_GT(moved, 3000);
  EXPECT_EQ(pending.size(), 2);
  EXPECT_TRUE(failures.IsEmpty());
  EXPECT_EQ(d->CommandList()->Count(), 0);
}

TEST_F(GatrixTemplateCache, DebugFileNameOnlyForValidSerialNumbers) {
  const QString name = BfrListFileName("ABC-12_x", EncodeDateTime(2025, 2, 3, 4, 5, 6, 7));
  EXPECT_TRUE(name.startsWith(GetConfigFolder() + "Log/gxserver_ABC-12_x_aBfrList_log 2025-02-03 04-05-06-007")) << name.toStdString();
  EXPECT_TRUE(name.endsWith(".log"));
  for (const char *bad : {"../../etc/x", "a/b", "", "A B", "x\ty"}) EXPECT_TRUE(BfrListFileName(bad, Now()).isEmpty()) << bad;
}
