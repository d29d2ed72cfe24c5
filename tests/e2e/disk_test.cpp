// A full disk at a terminal's first contact, on a small file system of the test's own (a tmpfs in
// a mount namespace of the test process, so that nothing outside sees it; root only, skipped
// otherwise): no record is confirmed that was not stored, and once the disk has room again the
// terminal's records are all stored without a restart.
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>

#include "e2e_fixture.h"

using namespace e2e;
using namespace pushemu;

namespace {

// Bytes the disk is left with when the terminal first comes.
class FullDisk : public ::testing::TestWithParam<int64_t> {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FHome = FDir.path().toStdString() + "/disk";
    std::filesystem::create_directories(FHome);
    // This thread's mounts from here on are its own (and its children's): the tmpfs is seen by the
    // server it starts and by nothing else.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "a file system of the test's own needs root (a mount namespace)";
    ASSERT_EQ(::mount("tmpfs", FHome.c_str(), "tmpfs", 0, "size=8m"), 0);
    FMounted = true;
    FServer = std::make_unique<TServerProcess>(GXSERVER_BIN);
    ASSERT_TRUE(serverrun::StartOnFreePort(*FServer, FHome, FPort)) << FServer->Output();
  }
  void TearDown() override {
    if (FServer && FServer->Running()) EXPECT_TRUE(FServer->Stop()) << FServer->Output();
    if (FMounted) ::umount2(FHome.c_str(), MNT_DETACH);
  }
  int64_t Free() const {
    struct statvfs s {};
    return ::statvfs(FHome.c_str(), &s) == 0 ? int64_t(s.f_bavail) * int64_t(s.f_frsize) : -1;
  }
  // Takes the disk's room but aLeft bytes.
  void FillLeaving(int64_t aLeft) {
    std::ofstream f(FHome + "/filler", std::ios::binary | std::ios::app);
    const std::string block(4096, 'f');
    while (Free() > aLeft + int64_t(block.size()) && f.write(block.data(), block.size()) && f.flush()) {
    }
    const int64_t rest = Free() - aLeft;
    if (rest > 0) f.write(block.data(), std::streamsize(std::min<int64_t>(rest, int64_t(block.size()))));
    f.flush();
  }
  void Unfill() { std::filesystem::remove(FHome + "/filler"); }

  QTemporaryDir FDir;
  std::string FHome;
  bool FMounted = false;
  int FPort = 0;
  std::unique_ptr<TServerProcess> FServer;
};

}  // namespace

TEST_P(FullDisk, NothingConfirmedIsLostAndTheTerminalRecoversWhenThereIsRoom) {
  FillLeaving(GetParam());
  TPushTerminalSettings s = TPushTerminalSettings::For(TTerminalKind::Att, "FULL1");
  s.Port = FPort;
  s.TimeoutMs = 8000;
  TPushTerminalEmulator terminal(s);
  int added = 0;
  auto addRecords = [&](int aCount) {
    for (int i = 0; i < aCount; ++i, ++added)
      terminal.AddAttLog({std::to_string(100 + added), "2024-05-06 07:" + std::to_string(10 + added / 60) + ":" +
                                                           std::to_string(10 + added % 40), 0, 1, "0"});
  };
  // The first contact and uploads while the disk is full: whatever is confirmed is stored.
  addRecords(40);
  for (int i = 0; i < 6; ++i) terminal.Cycle();
  const serverrun::TDbReader db(serverrun::TerminalPath(FHome, "FULL1"));
  const int64_t confirmedWhileFull = terminal.Counters().RecordsUploaded;
  EXPECT_EQ(db.Count("AttLog") < 0 ? 0 : db.Count("AttLog"), confirmedWhileFull);

  // Room again: the terminal's records are all stored, without a restart, and later ones too.
  Unfill();
  addRecords(20);
  EXPECT_TRUE(WaitUntil([&] {
    terminal.Cycle();
    return terminal.PendingUploads() == 0;
  }, 30000)) << terminal.PendingUploads() << " records not taken\n" << FServer->Output();
  EXPECT_EQ(terminal.Counters().RecordsUploaded, added);
  EXPECT_EQ(db.Count("AttLog"), added);
  EXPECT_LE(db.Count("RejectedLines"), 0);
}

INSTANTIATE_TEST_SUITE_P(FreeBytes, FullDisk, ::testing::Values(0, 4096, 32768, 131072, 163840),
                         [](const auto& aInfo) { return "Free" + std::to_string(aInfo.param); });

namespace {

// The server started while its configuration folder (where the terminal list lives) is on a full
// disk of the test's own; its output log stays outside that disk.
class FullDiskAtStart : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FHome = FDir.path().toStdString();
    FDisk = serverrun::ConfFolder(FHome);
    std::filesystem::create_directories(FDisk);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "a file system of the test's own needs root (a mount namespace)";
    }
    ASSERT_EQ(::mount("tmpfs", FDisk.c_str(), "tmpfs", 0, "size=8m"), 0);
    FMounted = true;
  }
  void TearDown() override {
    if (FServer && FServer->Running()) EXPECT_TRUE(FServer->Stop()) << FServer->Output();
    if (FMounted) ::umount2(FDisk.c_str(), MNT_DETACH);
  }
  void Start() {
    // The port chosen may be taken meanwhile by a server started beside: then another is chosen.
    FServer = std::make_unique<TServerProcess>(GXSERVER_BIN);
    ASSERT_TRUE(serverrun::StartOnFreePort(*FServer, FHome, FPort)) << FServer->Output();
  }
  int64_t Free() const {
    struct statvfs s {};
    return ::statvfs(FDisk.c_str(), &s) == 0 ? int64_t(s.f_bavail) * int64_t(s.f_frsize) : -1;
  }
  void Fill() {
    std::ofstream f(FDisk + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (Free() > 0 && f.write(block.data(), block.size()) && f.flush()) {
    }
  }
  std::unique_ptr<TPushTerminalEmulator> Terminal(const std::string& aSerialNumber) const {
    TPushTerminalSettings s = TPushTerminalSettings::For(TTerminalKind::Att, aSerialNumber);
    s.Port = FPort;
    s.TimeoutMs = 8000;
    return std::make_unique<TPushTerminalEmulator>(s);
  }
  int Listed() const { return serverrun::TDbReader(serverrun::MasterPath(FHome)).Count("Devices"); }

  QTemporaryDir FDir;
  std::string FHome, FDisk;
  bool FMounted = false;
  int FPort = 0;
  std::unique_ptr<TServerProcess> FServer;
};

}  // namespace

TEST_F(FullDiskAtStart, TheTerminalListIsOpenedOnceThereIsRoomAndListsEveryTerminal) {
  Fill();
  ASSERT_NO_FATAL_FAILURE(Start());
  // A terminal that registers while the disk is full is served all the same.
  auto early = Terminal("EARLY1");
  for (int i = 0; i < 4; ++i) early->Cycle();
  EXPECT_TRUE(early->Connected());

  // Room again: the list is kept from then on, with the terminal that came while it could not be.
  std::filesystem::remove(FDisk + "/filler");
  auto later = Terminal("LATER1");
  EXPECT_TRUE(WaitUntil([&] {
    early->Cycle();
    later->Cycle();
    return Listed() == 2;
  }, 60000, 100)) << Listed() << " terminals listed\n" << FServer->Output();
  EXPECT_TRUE(FServer->Stop()) << FServer->Output();
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Listed(), 2);
  EXPECT_EQ(serverrun::TDbReader(serverrun::MasterPath(FHome)).Count("Devices", "SN IN ('EARLY1','LATER1')"), 2);
}
