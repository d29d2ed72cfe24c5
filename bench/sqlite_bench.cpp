// Rows per second through the SQLite layer for the shape of a terminal upload: rows of ten
// name=value cells ("USER PIN=1<TAB>Name=...") written into one table of a database file.
// items_per_second is rows per second.
//
//   UpdateTableUpload/N   one UpdateTable call with N rows (an upsert per row)
//   ReplaceTableUpload/N  one ReplaceTable call with N rows (multi-row REPLACE)
//   SingleRowCalls        one synchronous UpdateTable per row from one caller: every row is
//                         a transaction of its own
//   SingleRowCalls/threads:8
//                         the same from eight callers at once: their rows share transactions
//   QueuedRows            rows handed over without waiting (Send of a one-row UpdateTable),
//                         then one wait for the whole lot
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <atomic>

#include "qvkSQLite.h"

namespace {

const QStringList kSchema = {"Pin=INT PRIMARY KEY NOT NULL", "Name=VARCHAR(96) DEFAULT ''", "Pri=INT DEFAULT 0",
                             "Passwd=VARCHAR(32) DEFAULT ''", "Card=VARCHAR(48) DEFAULT ''", "Grp=INT DEFAULT 0",
                             "TZ=VARCHAR(32) DEFAULT ''", "Verify=INT DEFAULT 0", "ViceCard=VARCHAR(48) DEFAULT ''",
                             "hash=INT DEFAULT 0"};

QString Row(int aPin) {
  return QStringLiteral("USER PIN=%1\tName=User %1\tPri=0\tPasswd=\tCard=%2\tGrp=1\tTZ=0000000100000000\tVerify=0\t"
                        "ViceCard=\thash=%3")
      .arg(aPin)
      .arg(1000000 + aPin)
      .arg(quint32(aPin) * 2654435761u);
}

std::unique_ptr<TqvkColumnList> Rows(int aFirst, int aCount) {
  auto rows = std::make_unique<TqvkColumnList>();
  rows->SetNameValueSeparator(QLatin1Char(' '));
  for (int i = 0; i < aCount; ++i) rows->Add(Row(aFirst + i));
  return rows;
}

struct TBenchDB {
  QTemporaryDir FDir;
  TqvkSQLiteWorkers FWorkers{TqvkClock::System()};
  std::unique_ptr<TqvkCustomSQLite> FDB;
  TBenchDB() {
    FDB = TqvkCustomSQLite::Create(FWorkers, FDir.filePath("bench.db"), true);
    TqvkStrings schema;
    for (const QString &s : kSchema) schema.Add(s);
    FDB->CreateTable("USER", &schema);
  }
};

// One upload of N rows per iteration, through UpdateTable or ReplaceTable.
template <bool (TqvkCustomSQLite::*Write)(const QString &, TStringList *, TStringList *, bool)>
void Upload(benchmark::State &state) {
  TBenchDB b;
  const int n = int(state.range(0));
  int first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = Rows(first, n);
    first += n;
    state.ResumeTiming();
    if (!(b.FDB.get()->*Write)("", rows.get(), nullptr, false)) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
void UpdateTableUpload(benchmark::State &state) { Upload<&TqvkCustomSQLite::UpdateTable>(state); }
void ReplaceTableUpload(benchmark::State &state) { Upload<&TqvkCustomSQLite::ReplaceTable>(state); }
BENCHMARK(UpdateTableUpload)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReplaceTableUpload)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One database for all threads of a run.
TBenchDB *gShared = nullptr;
std::atomic<int> gPin{0};

void SingleRowCalls(benchmark::State &state) {
  if (state.thread_index() == 0) gShared = new TBenchDB();
  // The library starts the timed loops of all threads together, after every thread's setup.
  for (auto _ : state) {
    auto row = Rows(gPin++, 1);
    if (!gShared->FDB->UpdateTable("", row.get())) state.SkipWithError("UpdateTable failed");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // The loops of all threads end together too.
    delete gShared;
    gShared = nullptr;
  }
}
BENCHMARK(SingleRowCalls)->Threads(1)->Threads(8)->UseRealTime();

void QueuedRows(benchmark::State &state) {
  TBenchDB b;
  const int n = int(state.range(0));
  int first = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      // What an uploader that does not wait does: the statement carries its own list.
      auto row = std::shared_ptr<TqvkColumnList>(Rows(first++, 1).release());
      b.FDB->Send("-- upload", [row](TSQLiteDatabase &c, TqvkSQLiteQuery &q) {
        TqvkSQLiteSyncCallbacks calls("", row.get(), nullptr, {});
        return calls.UpdateTableCallback(c, q);
      });
    }
    TqvkStrings out;
    b.FDB->Query("SELECT count(*) FROM USER", &out);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(QueuedRows)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
