// The least a first contact's database work can cost: the same file, schema and rows a terminal's
// start-up stores, done straight through SQLite's calls on one thread, with nothing of the server
// around them (no requests, no threads handing work over, no row lists). Per terminal:
//   - its database written as a copy of the server's own empty one (under another name, then
//     renamed), opened through the file layer the server uses (without the system layer's walk of
//     every open file), the journal set to write-ahead, the schema read;
//   - the option replies of the start-up: 72 options, 16 to a reply, each reply its own transaction
//     of REPLACE statements (one compiled statement for the connection);
//   - the three reads of stored options the start-up makes (one of them with the door state);
//   - one OPERLOG row, and an ATTLOG row for two terminals in five (the uploads of a first contact),
//     each numbered after its table's largest number;
//   - its row in a master database shared by all (sixteen rows to a transaction).
// Every database stays open to the end, as a fleet's do. The figures printed are CPU per terminal:
// what a server, however it is built, cannot spend less than on these contracts.
//
//   startup_floor [--terminals N]
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process_cpu.h"
#include "qvkSQLiteWorkers.h"
#include "uGXServerConstants.h"
#include "uGXServerMain.h"
#include "uGXZKTecoPushSDKSQLite.h"

namespace {

[[noreturn]] void Fail(const char *aWhat, sqlite3 *aDb = nullptr) {
  std::fprintf(stderr, "startup_floor: %s%s%s\n", aWhat, aDb ? ": " : "", aDb ? sqlite3_errmsg(aDb) : "");
  std::exit(1);
}

void Exec(sqlite3 *aDb, const char *aSql) {
  if (sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(aSql, aDb);
}

sqlite3_stmt *Prepare(sqlite3 *aDb, const char *aSql) {
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v3(aDb, aSql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) Fail(aSql, aDb);
  return st;
}

void StepDone(sqlite3 *aDb, sqlite3_stmt *aSt) {
  if (sqlite3_step(aSt) != SQLITE_DONE) Fail("step", aDb);
  sqlite3_reset(aSt);
}

int StepRows(sqlite3 *aDb, sqlite3_stmt *aSt) {
  int rows = 0, rc;
  while ((rc = sqlite3_step(aSt)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < sqlite3_column_count(aSt); ++c) (void)sqlite3_column_text(aSt, c);
  }
  if (rc != SQLITE_DONE) Fail("read", aDb);
  sqlite3_reset(aSt);
  return rows;
}

// The server's empty database of an attendance terminal, as its first contact copies it.
std::string TemplateImage(const QString &aDir) {
  SetExeFileName(aDir + QStringLiteral("/gxserver"));
  TqvkSQLiteWorkers workers(TqvkClock::System());
  const QString file = aDir + QStringLiteral("/template-source.db");
  {
    auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(workers, file);
    if (!db || !db->GetConnected()) Fail("the server's empty database could not be made");
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) Fail("the server's empty database could not be read");
  const QByteArray bytes = f.readAll();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

void WriteCopy(const std::string &aImage, const std::string &aPath) {
  const std::string partial = aPath + ".new";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("copy: open");
  if (::write(fd, aImage.data(), aImage.size()) != ssize_t(aImage.size())) Fail("copy: write");
  ::close(fd);
  if (::rename(partial.c_str(), aPath.c_str()) != 0) Fail("copy: rename");
}

struct TTerminal {
  sqlite3 *Db = nullptr;
  sqlite3_stmt *Replace = nullptr;
};

} // namespace

int main(int argc, char **argv) {
  int count = 5000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--terminals")) count = std::atoi(argv[i + 1]);
  if (count < 1) {
    std::fprintf(stderr, "usage: startup_floor [--terminals N]\n");
    return 2;
  }
  // Three descriptors a database, as the server has them.
  TCustomGXServer::RaiseOpenFileLimit();
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || rlim_t(count) * 3 + 64 > lim.rlim_cur) {
    std::fprintf(stderr, "startup_floor: %d databases need more descriptors than the limit (%llu)\n", count,
                 (unsigned long long)lim.rlim_cur);
    return 1;
  }

  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const std::string image = TemplateImage(dir.path());
  const std::string root = QDir(dir.path()).filePath(QStringLiteral("floor")).toStdString();
  QDir().mkpath(QString::fromStdString(root));

  sqlite3 *master = nullptr;
  if (sqlite3_open_v2((root + "/master.db").c_str(), &master, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    Fail("master", master);
  Exec(master, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE Devices(SN VARCHAR(64) PRIMARY KEY NOT NULL, DeviceName TEXT, DeviceType INT, "
               "IPAddress TEXT, Token INT, gxsrvEnabled INT DEFAULT 1)");
  sqlite3_stmt *masterRow = Prepare(master, "REPLACE INTO Devices(SN,DeviceName,DeviceType,IPAddress,Token) "
                                            "VALUES(?,?,?,?,?)");

  std::vector<std::string> options;
  for (int i = 0; i < 72; ++i) options.push_back("Option" + std::to_string(i));
  options[0] = "~DeviceName";
  options[1] = "IPAddress";
  options[2] = "DeviceID";
  options[3] = "LockOn";
  options[4] = "ODD";
  options[5] = "MultiBioVersion";
  options[6] = "FireAlarmFlag";

  std::vector<TTerminal> terminals(static_cast<size_t>(count));
  auto serial = [](int i) { return "FLOOR" + std::to_string(100000 + i); };
  // A storm's terminals begin together and go through the start-up one exchange at a time: each
  // step is taken by every terminal before the next (as thousands of databases touched in turn
  // leave them), not one terminal's whole start-up after another's.
  double cpuOpen = 0, cpuOptions = 0, cpuReads = 0, cpuUploads = 0, cpuMaster = 0;
  auto step = [count](double &vCpu, const auto &aEach) {
    const double at = ProcessCpuMs();
    for (int i = 0; i < count; ++i) aEach(i);
    vCpu += ProcessCpuMs() - at;
  };
  const double cpuStart = ProcessCpuMs();
  const auto wallStart = std::chrono::steady_clock::now();

  // The database: copied, opened, its schema read.
  step(cpuOpen, [&](int i) {
    TTerminal &t = terminals[size_t(i)];
    const std::string path = root + "/" + serial(i) + ".db";
    WriteCopy(image, path);
    if (sqlite3_open_v2(path.c_str(), &t.Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Fail("open", t.Db);
    Exec(t.Db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; SELECT count(*) FROM sqlite_master;");
  });

  // Its row in the master database, sixteen terminals to a transaction.
  step(cpuMaster, [&](int i) {
    if (i % 16 == 0) Exec(master, "BEGIN");
    const std::string sn = serial(i);
    sqlite3_bind_text(masterRow, 1, sn.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(masterRow, 2, "Bench", -1, SQLITE_STATIC);
    sqlite3_bind_int(masterRow, 3, 1);
    sqlite3_bind_text(masterRow, 4, "127.0.0.1", -1, SQLITE_STATIC);
    sqlite3_bind_int(masterRow, 5, i);
    StepDone(master, masterRow);
    if (i % 16 == 15 || i == count - 1) Exec(master, "COMMIT");
  });

  // The option replies: five transactions, one compiled statement for all of them.
  for (size_t first = 0; first < options.size(); first += 16)
    step(cpuOptions, [&](int i) {
      TTerminal &t = terminals[size_t(i)];
      if (!t.Replace) t.Replace = Prepare(t.Db, "REPLACE INTO OptionInfo(OptionName,OptionValue) VALUES(?,?)");
      Exec(t.Db, "BEGIN");
      for (size_t o = first; o < std::min(options.size(), first + 16); ++o) {
        sqlite3_bind_text(t.Replace, 1, options[o].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(t.Replace, 2, "12345678", -1, SQLITE_STATIC);
        StepDone(t.Db, t.Replace);
      }
      Exec(t.Db, "COMMIT");
    });
  for (TTerminal &t : terminals) {
    sqlite3_finalize(t.Replace);
    t.Replace = nullptr;
  }

  // The start-up's three reads of what was stored.
  int read = 0;
  auto readOptions = [&](sqlite3 *aDb, const std::vector<const char *> &aNames) {
    std::string sql = "SELECT OptionName,OptionValue FROM OptionInfo WHERE OptionName IN (";
    for (size_t n = 0; n < aNames.size(); ++n) sql += n ? ",?" : "?";
    sqlite3_stmt *st = Prepare(aDb, (sql + ")").c_str());
    for (size_t n = 0; n < aNames.size(); ++n) sqlite3_bind_text(st, int(n) + 1, aNames[n], -1, SQLITE_STATIC);
    read += StepRows(aDb, st);
    sqlite3_finalize(st);
  };
  step(cpuReads, [&](int i) {
    sqlite3 *db = terminals[size_t(i)].Db;
    Exec(db, "BEGIN");
    readOptions(db, {"FireAlarmFlag"});
    sqlite3_stmt *door = Prepare(db, "SELECT DoorStatus FROM AC_STATUS WHERE ID=?");
    sqlite3_bind_int(door, 1, 0);
    StepRows(db, door);
    sqlite3_finalize(door);
    Exec(db, "COMMIT");
  });
  step(cpuReads, [&](int i) { readOptions(terminals[size_t(i)].Db, {"~DeviceName", "IPAddress"}); });
  step(cpuReads, [&](int i) {
    readOptions(terminals[size_t(i)].Db, {"~DeviceName", "IPAddress", "DeviceID", "LockOn", "ODD", "MultiBioVersion"});
  });

  // The uploads of a first contact: an OPERLOG row, an ATTLOG row for two terminals in five.
  step(cpuUploads, [&](int i) {
    Exec(terminals[size_t(i)].Db, "BEGIN; INSERT INTO OpLog(ID,OpType,Operator,OpTime,hash) "
                                  "VALUES((SELECT IFNULL(MAX(ID),0)+1 FROM OpLog),0,'0','2026-12-16 01:00:00',"
                                  "1234567); COMMIT");
  });
  step(cpuUploads, [&](int i) {
    if (i % 5 < 2)
      Exec(terminals[size_t(i)].Db, "BEGIN; INSERT INTO AttLog(ID,Pin,AccTime,Status,hash) "
                                    "VALUES((SELECT IFNULL(MAX(ID),0)+1 FROM AttLog),1,'2026-12-16 01:00:00',0,"
                                    "7654321); COMMIT");
  });
  const double cpu = ProcessCpuMs() - cpuStart;
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
  if (read != count * 9) {
    std::fprintf(stderr, "startup_floor: %d option rows read back, %d expected\n", read, count * 9);
    return 1;
  }
  std::printf("%d terminals, every database kept open; file layer \"%s\"\n", count, sqlite3_vfs_find(nullptr)->zName);
  std::printf("CPU per terminal: %.3f ms (wall %.3f ms)\n", cpu / count, wall / count);
  std::printf("  database copied, opened, schema read: %.3f ms\n", cpuOpen / count);
  std::printf("  option replies stored (5 transactions): %.3f ms\n", cpuOptions / count);
  std::printf("  stored options read (3 reads): %.3f ms\n", cpuReads / count);
  std::printf("  uploads (1.4 rows, a transaction each): %.3f ms\n", cpuUploads / count);
  std::printf("  master row: %.3f ms\n", cpuMaster / count);
  for (TTerminal &t : terminals) sqlite3_close(t.Db);
  sqlite3_finalize(masterRow);
  sqlite3_close(master);
  return 0;
}
