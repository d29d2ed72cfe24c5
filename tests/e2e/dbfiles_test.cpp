// A terminal's database files meddled with under the running server or between two runs: deleted,
// its journal index cut short or made unwritable, damaged. What the server confirms to a terminal
// is always in that terminal's database, the other terminals go on untouched, and the server says
// what happened in its log.
#include <sys/ioctl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "e2e_fixture.h"

using namespace e2e;
using namespace pushemu;

namespace {

namespace fs = std::filesystem;

// The time of a terminal's aMade-th record: one second apart from 10:00:00 on, so that no two of a
// terminal's records are the same line and later records sort after earlier ones.
std::string RecordTime(int aMade) {
  const int s = 36000 + aMade;
  char text[32];
  std::snprintf(text, sizeof text, "2024-05-06 %02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return text;
}

void AddRecords(TPushTerminalEmulator& aEmu, int aCount, int& vMade) {
  for (int i = 0; i < aCount; ++i, ++vMade) aEmu.AddAttLog({std::to_string(1 + vMade % 40), RecordTime(vMade), 0, 1, "0"});
}

// One terminal of a test: its emulator, how many records it made, and how many of them an
// emulator before this one had confirmed (a terminal talks to the server's new port after a
// restart through a new emulator).
struct TTerm {
  std::unique_ptr<TPushTerminalEmulator> Emu;
  int Made = 0;
  int64_t ConfirmedEarlier = 0;
  std::string SN() const { return Emu->Settings().SerialNumber; }
  int64_t Confirmed() const { return ConfirmedEarlier + Emu->Counters().RecordsUploaded; }
};

// Cycles the terminal until the server took every record it made (bounded).
bool AllTaken(TPushTerminalEmulator& aEmu, int aTimeoutMs = 60000) {
  return WaitUntil(
      [&] {
        aEmu.Cycle();
        return aEmu.PendingUploads() == 0;
      },
      aTimeoutMs, 50);
}

// Whether the file system under aPath keeps the immutable flag (ext4, xfs, btrfs do; tmpfs and
// overlays may not), and sets or clears it.
bool SetImmutable(const std::string& aPath, bool aOn) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = aOn ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // What the server's mapping of the file holds goes to the disk: its next write to a page asks
  // the file system again, which refuses it now.
  if (ok && aOn) ::fsync(fd);
  ::close(fd);
  return ok;
}

class DbFiles : public E2EFixture {
protected:
  void TearDown() override {
    for (const std::string& f : FImmutable) SetImmutable(f, false);
    E2EFixture::TearDown();
  }
  // Three attendance terminals through their start-up, each with a few records stored.
  void StartTerminals(const std::vector<std::string>& aSerials) {
    for (const std::string& sn : aSerials) {
      TTerm t;
      t.Emu = Emulator(TTerminalKind::Att, sn);
      CompleteStartUp(*t.Emu);
      AddRecords(*t.Emu, 5, t.Made);
      ASSERT_TRUE(AllTaken(*t.Emu)) << sn;
      FTerms.push_back(std::move(t));
    }
    for (TTerm& t : FTerms) ASSERT_TRUE(WaitUntil([&] { return Terminal(t.SN()).Count("AttLog") == t.Made; })) << t.SN();
  }
  std::string DbPath(const std::string& aSerial) const { return serverrun::TerminalPath(Home(), aSerial); }
  // Every terminal but the first: all it made is confirmed and stored.
  void ExpectOthersWhole() {
    for (size_t i = 1; i < FTerms.size(); ++i) {
      TTerm& t = FTerms[i];
      EXPECT_EQ(t.Emu->PendingUploads(), 0) << t.SN();
      EXPECT_EQ(t.Confirmed(), t.Made) << t.SN();
      EXPECT_EQ(Terminal(t.SN()).Count("AttLog"), t.Made) << t.SN();
    }
  }
  // The server started again (on another port): each terminal talks to it anew.
  void RestartServer() {
    StopServer();
    StartServer();
    for (TTerm& t : FTerms) {
      t.ConfirmedEarlier = t.Confirmed();
      t.Emu = Emulator(TTerminalKind::Att, t.SN());
    }
  }

  std::vector<TTerm> FTerms;
  std::vector<std::string> FImmutable;
};

}  // namespace

TEST_F(DbFiles, ADatabaseDeletedUnderTheServerConfirmsNothingUntilItIsBackWithItsSchema) {
  ASSERT_NO_FATAL_FAILURE(StartTerminals({"GONE1", "GONE2", "GONE3"}));
  TTerm& gone = FTerms[0];
  const std::string db = DbPath(gone.SN());
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
  const int64_t confirmedBefore = gone.Emu->Counters().RecordsUploaded;
  const int madeBefore = gone.Made;

  // Every terminal goes on making records; the one whose file went must never have one confirmed
  // that is not in a file of its own with every table.
  for (int round = 0; round < 6; ++round)
    for (TTerm& t : FTerms) {
      AddRecords(*t.Emu, 2, t.Made);
      t.Emu->Cycle();
    }
  for (TTerm& t : FTerms) EXPECT_TRUE(AllTaken(*t.Emu)) << t.SN() << "\n" << FServer->Output();

  const int64_t confirmedAfter = gone.Emu->Counters().RecordsUploaded - confirmedBefore;
  EXPECT_EQ(confirmedAfter, gone.Made - madeBefore);
  EXPECT_EQ(Terminal(gone.SN()).Count("AttLog"), confirmedAfter);
  EXPECT_LE(Terminal(gone.SN()).Count("RejectedLines"), 0);
  EXPECT_NE(FServer->Output().find("vanished"), std::string::npos) << FServer->Output();
  ExpectOthersWhole();

  // What was confirmed is still there after a restart.
  RestartServer();
  EXPECT_EQ(Terminal(gone.SN()).Count("AttLog"), confirmedAfter);
  ExpectOthersWhole();
}

// How the databases go under the running server, one record a cycle coming from each terminal.
enum class TVanish {
  File,             // the first terminal's file (with its journal and index)
  FolderMadeAgain,  // the whole folder of terminal databases, made again empty at once
  Folder            // the whole folder, not made again
};

class Vanished : public DbFiles, public ::testing::WithParamInterface<TVanish> {};

// A record refused while its database was gone (503) is sent again with the next one and must be
// stored then: what the server remembers of the records it kept (the repeated-punch filter) spoke
// of a file that is gone, or of an upload that was not stored. Every record confirmed is stored,
// the terminals are served again without a restart, and a folder made anew is said once.
TEST_P(Vanished, RecordsRefusedWhileTheDatabaseWasGoneAreStoredWhenSentAgain) {
  ASSERT_NO_FATAL_FAILURE(StartTerminals({"VAN1", "VAN2", "VAN3", "VAN4", "VAN5"}));
  const fs::path folder = fs::path(DbPath("VAN1")).parent_path();
  switch (GetParam()) {
  case TVanish::File:
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(DbPath("VAN1") + suffix);
    break;
  case TVanish::FolderMadeAgain:
    fs::remove_all(folder);
    fs::create_directory(folder);
    break;
  case TVanish::Folder:
    fs::remove_all(folder);
    break;
  }
  std::vector<int> madeBefore;
  for (TTerm& t : FTerms) madeBefore.push_back(t.Made);
  // One record a cycle: an upload refused holds one record, and the next one sends it again first.
  for (int round = 0; round < 10; ++round)
    for (TTerm& t : FTerms) {
      AddRecords(*t.Emu, 1, t.Made);
      t.Emu->Cycle();
    }
  for (TTerm& t : FTerms) EXPECT_TRUE(AllTaken(*t.Emu, 30000)) << t.SN() << "\n" << FServer->Output();
  auto expectEveryRecordStored = [&] {
    for (size_t i = 0; i < FTerms.size(); ++i) {
      TTerm& t = FTerms[i];
      EXPECT_EQ(t.Confirmed(), t.Made) << t.SN();
      EXPECT_EQ(Terminal(t.SN()).Count("AttLog", "AccTime>='" + RecordTime(madeBefore[i]) + "'"), t.Made - madeBefore[i])
          << t.SN();
    }
  };
  expectEveryRecordStored();
  const std::string output = FServer->Output();
  EXPECT_NE(output.find("vanished"), std::string::npos) << output;
  size_t said = 0;
  for (size_t at = output.find("was gone"); at != std::string::npos; at = output.find("was gone", at + 1)) ++said;
  EXPECT_EQ(said, GetParam() == TVanish::Folder ? 1u : 0u) << output;
  if (GetParam() == TVanish::File) ExpectOthersWhole();
  RestartServer();
  expectEveryRecordStored();
}

INSTANTIATE_TEST_SUITE_P(Gone, Vanished, ::testing::Values(TVanish::File, TVanish::FolderMadeAgain, TVanish::Folder),
                         [](const auto& aInfo) {
                           switch (aInfo.param) {
                           case TVanish::File: return std::string("File");
                           case TVanish::FolderMadeAgain: return std::string("FolderMadeAgain");
                           default: return std::string("Folder");
                           }
                         });

// How a journal index is spoiled under the running server.
enum class TIndexFault { CutShort, Unwritable };

class SpoiledIndex : public DbFiles, public ::testing::WithParamInterface<TIndexFault> {};

TEST_P(SpoiledIndex, OnlyItsTerminalIsRefusedAndTheOthersAreStoredThroughout) {
  ASSERT_NO_FATAL_FAILURE(StartTerminals({"SHM1", "SHM2", "SHM3"}));
  TTerm& spoiled = FTerms[0];
  const std::string shm = DbPath(spoiled.SN()) + "-shm";
  ASSERT_TRUE(fs::exists(shm));
  if (GetParam() == TIndexFault::CutShort) {
    fs::resize_file(shm, 0);
  } else {
    if (!SetImmutable(shm, true)) GTEST_SKIP() << "this file system keeps no immutable flag";
    FImmutable.push_back(shm);
  }
  const int64_t confirmedBefore = spoiled.Emu->Counters().RecordsUploaded;

  // The others' records are confirmed and stored round by round, whatever happens to the first.
  for (int round = 0; round < 5; ++round) {
    for (TTerm& t : FTerms) {
      AddRecords(*t.Emu, 2, t.Made);
      t.Emu->Cycle();
    }
    ASSERT_TRUE(FServer->Running()) << FServer->Output();
    for (size_t i = 1; i < FTerms.size(); ++i) ASSERT_TRUE(AllTaken(*FTerms[i].Emu)) << FTerms[i].SN();
    ExpectOthersWhole();
  }
  if (GetParam() == TIndexFault::Unwritable) {
    // Refused while the index cannot be written. The one upload whose commit was under way when
    // the index first refused a write may have been confirmed: it is in the journal, and must be
    // stored in the end like every other.
    EXPECT_LE(spoiled.Emu->Counters().RecordsUploaded, confirmedBefore + 2);
    EXPECT_GT(spoiled.Emu->PendingUploads(), 0);
    ASSERT_TRUE(SetImmutable(shm, false));
    FImmutable.clear();
  }
  EXPECT_TRUE(AllTaken(*spoiled.Emu)) << FServer->Output();
  EXPECT_EQ(spoiled.Emu->Counters().RecordsUploaded, spoiled.Made);
  EXPECT_EQ(Terminal(spoiled.SN()).Count("AttLog"), spoiled.Made);
  EXPECT_NE(FServer->Output().find("journal index"), std::string::npos) << FServer->Output();
  ExpectOthersWhole();
  ASSERT_TRUE(FServer->Running());
  RestartServer();
  EXPECT_EQ(Terminal(spoiled.SN()).Count("AttLog"), spoiled.Made);
  ExpectOthersWhole();
}

INSTANTIATE_TEST_SUITE_P(Faults, SpoiledIndex, ::testing::Values(TIndexFault::CutShort, TIndexFault::Unwritable),
                         [](const auto& aInfo) {
                           return aInfo.param == TIndexFault::CutShort ? std::string("CutShort")
                                                                       : std::string("Unwritable");
                         });

// How a terminal's database is damaged while the server is stopped.
enum class TDamage { TextFile, GarbageHeader, CutInHalf, GarbageInAPage };

class DamagedAtStart : public DbFiles, public ::testing::WithParamInterface<TDamage> {};

TEST_P(DamagedAtStart, IsSetAsideAndANewOneTakesTheRecords) {
  ASSERT_NO_FATAL_FAILURE(StartTerminals({"DMG1", "DMG2"}));
  TTerm& damaged = FTerms[0];
  AddRecords(*damaged.Emu, 25, damaged.Made);
  ASSERT_TRUE(AllTaken(*damaged.Emu));
  const int stored = damaged.Made;
  const std::string db = DbPath(damaged.SN());
  std::string indexPage;
  if (GetParam() == TDamage::GarbageInAPage) {
    // The page of the records' key index: their table itself stays readable.
    const auto rows = Terminal(damaged.SN()).Rows("SELECT rootpage FROM sqlite_master WHERE tbl_name='AttLog' AND "
                                                  "type='index' AND name LIKE 'sqlite_autoindex%'");
    ASSERT_EQ(rows.size(), 1u);
    indexPage = rows.front().at("rootpage");
  }
  StopServer();
  ASSERT_FALSE(fs::exists(db + "-wal"));  // everything is in the file itself
  const auto size = fs::file_size(db);
  switch (GetParam()) {
  case TDamage::TextFile:
    std::ofstream(db, std::ios::trunc) << "These are not the records you are looking for.\n";
    break;
  case TDamage::GarbageHeader: {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << std::string(100, 'x');
    break;
  }
  case TDamage::CutInHalf:
    fs::resize_file(db, size / 2);
    break;
  case TDamage::GarbageInAPage: {
    std::mt19937 random(72);
    std::string junk(4096, '\0');
    for (char& c : junk) c = char(random());
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(std::stoll(indexPage) - 1) * 4096);
    f.write(junk.data(), std::streamsize(junk.size()));
    break;
  }
  }
  StartServer();
  for (TTerm& t : FTerms) {
    t.ConfirmedEarlier = t.Confirmed();
    t.Emu = Emulator(TTerminalKind::Att, t.SN());
  }

  // The damaged terminal comes back with new records; the other one goes on as before.
  const int madeBefore = damaged.Made;
  for (TTerm& t : FTerms) {
    AddRecords(*t.Emu, 10, t.Made);
    EXPECT_TRUE(AllTaken(*t.Emu)) << t.SN() << "\n" << FServer->Output();
  }
  EXPECT_EQ(damaged.Confirmed(), damaged.Made);
  const TDbReader now = Terminal(damaged.SN());
  EXPECT_EQ(now.Count("AttLog", "AccTime>='" + RecordTime(madeBefore) + "'"), damaged.Made - madeBefore);
  const auto check = now.Rows("PRAGMA quick_check");
  ASSERT_FALSE(check.empty());
  EXPECT_EQ(check.front().begin()->second, "ok");
  if (GetParam() == TDamage::GarbageInAPage) {
    // Only an index was hit: every record stored before is kept in the new file.
    EXPECT_EQ(now.Count("AttLog"), damaged.Made);
  }
  EXPECT_LE(now.Count("AttLog", "AccTime<'" + RecordTime(madeBefore) + "'"), stored);
  // The damaged file is kept beside, and the log says so.
  int aside = 0;
  for (const auto& e : fs::directory_iterator(fs::path(db).parent_path()))
    if (e.path().filename().string().rfind(damaged.SN() + ".db.damaged-", 0) == 0 &&
        e.path().filename().string().find("-shm") == std::string::npos &&
        e.path().filename().string().find("-wal") == std::string::npos)
      ++aside;
  EXPECT_EQ(aside, 1);
  EXPECT_NE(FServer->Output().find("set aside"), std::string::npos) << FServer->Output();
  ExpectOthersWhole();
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedAtStart,
                         ::testing::Values(TDamage::TextFile, TDamage::GarbageHeader, TDamage::CutInHalf,
                                           TDamage::GarbageInAPage),
                         [](const auto& aInfo) {
                           switch (aInfo.param) {
                           case TDamage::TextFile: return std::string("TextFile");
                           case TDamage::GarbageHeader: return std::string("GarbageHeader");
                           case TDamage::CutInHalf: return std::string("CutInHalf");
                           default: return std::string("GarbageInAPage");
                           }
                         });

// A terminal's database that is a folder (made by hand, or put back so from a copy) can never be
// opened: it is set aside as a damaged file is, at start and under the running server, and a new
// file takes the records. What is said of it reaches the debug log too, not only standard error.
TEST_F(DbFiles, ADatabaseThatIsAFolderIsSetAsideAndANewOneTakesTheRecords) {
  ASSERT_NO_FATAL_FAILURE(StartTerminals({"DIR1", "DIR2"}));
  TTerm& folder = FTerms[0];
  const std::string db = DbPath(folder.SN());
  auto makeFolder = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
    fs::create_directory(db);
    std::ofstream(db + "/note.txt") << "not a database\n";
  };
  auto setAside = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(fs::path(db).parent_path()))
      if (e.path().filename().string().rfind(folder.SN() + ".db.damaged-", 0) == 0 && fs::is_directory(e.path()) &&
          fs::exists(e.path() / "note.txt"))
        ++n;
    return n;
  };
  StopServer();
  makeFolder();
  // The terminal list too: it is opened before the debug log starts, which still gets what was said.
  const std::string master = serverrun::MasterPath(Home());
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(master + suffix);
  fs::create_directory(master);
  FServer = std::make_unique<TServerProcess>(GXSERVER_BIN);
  FServer->SetExtraArgs({"+debug"});
  ASSERT_TRUE(serverrun::StartOnFreePort(*FServer, Home(), FPort)) << FServer->Output();
  for (TTerm& t : FTerms) {
    t.ConfirmedEarlier = t.Confirmed();
    t.Emu = Emulator(TTerminalKind::Att, t.SN());
  }
  auto expectTaken = [&](const char* aWhen) {
    const int madeBefore = folder.Made;
    for (TTerm& t : FTerms) {
      AddRecords(*t.Emu, 5, t.Made);
      EXPECT_TRUE(AllTaken(*t.Emu, 30000)) << aWhen << " " << t.SN() << "\n" << FServer->Output();
    }
    EXPECT_EQ(folder.Confirmed(), folder.Made) << aWhen;
    EXPECT_EQ(Terminal(folder.SN()).Count("AttLog", "AccTime>='" + RecordTime(madeBefore) + "'"), 5) << aWhen;
    ExpectOthersWhole();
  };
  // At start.
  expectTaken("at start");
  EXPECT_EQ(setAside(), 1);
  EXPECT_TRUE(WaitUntil([&] { return Master().Count("Devices") == 2; })) << FServer->Output();
  // Under the running server.
  makeFolder();
  expectTaken("under the running server");
  EXPECT_EQ(setAside(), 2);
  const std::string output = FServer->Output();
  StopServer();
  EXPECT_NE(output.find("a folder, not a database file"), std::string::npos) << output;
  std::string log;
  for (const auto& f : fs::directory_iterator(fs::path(Home()) / "DevConf" / "gxserver" / "Log")) {
    std::ifstream in(f.path(), std::ios::binary);
    log.append(std::istreambuf_iterator<char>(in), {});
  }
  size_t told = 0;
  for (size_t at = log.find("a folder, not a database file"); at != std::string::npos;
       at = log.find("a folder, not a database file", at + 1))
    ++told;
  EXPECT_EQ(told, 3u) << log;
  EXPECT_NE(log.find("vanished"), std::string::npos) << log;
}

TEST_F(DbFiles, TheTerminalListDeletedUnderTheServerIsMadeAgainWithEveryTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartTerminals({"LIST1", "LIST2"}));
  ASSERT_TRUE(WaitUntil([&] { return Master().Count("Devices") == 2; }));
  const std::string master = serverrun::MasterPath(Home());
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(master + suffix);
  // A terminal that registers now finds the list's file gone: a new file gets every terminal.
  TTerm late;
  late.Emu = Emulator(TTerminalKind::Att, "LIST3");
  EXPECT_TRUE(WaitUntil(
      [&] {
        late.Emu->Cycle();
        for (TTerm& t : FTerms) t.Emu->Cycle();
        return Master().Count("Devices") == 3;
      },
      60000, 100))
      << Master().Count("Devices") << " terminals listed\n" << FServer->Output();
  EXPECT_NE(FServer->Output().find("vanished"), std::string::npos) << FServer->Output();
  FTerms.push_back(std::move(late));
  RestartServer();
  EXPECT_EQ(Master().Count("Devices", "SN IN ('LIST1','LIST2','LIST3')"), 3);
}
