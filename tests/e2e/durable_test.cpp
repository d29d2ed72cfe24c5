// A terminal forgets the records it is answered "OK" for: the answer goes out only once they are
// on disk. The server runs with a preloaded library that writes down, in order, every disk flush
// it completes and every reply it begins to send.
#include <fstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

#ifndef GXFLUSHORDER_LIB
#error "GXFLUSHORDER_LIB must name the library that writes down flushes and replies"
#endif

using namespace e2e;
using namespace pushemu;

namespace {

class DurableConfirm : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FHome.isValid());
    FLog = Home() + "/flush-order.log";
    FServer = std::make_unique<TServerProcess>(GXSERVER_BIN);
    FServer->SetExtraEnv({std::string("LD_PRELOAD=") + GXFLUSHORDER_LIB, "GX_FLUSH_ORDER_LOG=" + FLog});
    for (int attempt = 0; attempt < 3; ++attempt) {
      FPort = serverrun::FreePort();
      if (FServer->Start(Home(), FPort)) return;
    }
    FAIL() << "the server did not start: " << FServer->Output();
  }
  void TearDown() override {
    if (FServer && FServer->Running()) FServer->Stop();
  }
  std::string Home() const { return FHome.path().toStdString(); }
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream in(FLog);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // From line aFrom on: the lines before the first reply, and that reply.
  std::vector<std::string> UpToFirstReply(size_t aFrom, std::string* vReply) const {
    const std::vector<std::string> all = Log();
    std::vector<std::string> before;
    for (size_t i = aFrom; i < all.size(); ++i) {
      if (all[i].rfind("reply ", 0) == 0) {
        *vReply = all[i];
        return before;
      }
      before.push_back(all[i]);
    }
    vReply->clear();
    return before;
  }
  static bool Flushed(const std::vector<std::string>& aLines, const std::string& aPathEnd) {
    for (const std::string& l : aLines)
      if (l.rfind("flushed ", 0) == 0 && l.size() >= aPathEnd.size() &&
          l.compare(l.size() - aPathEnd.size(), aPathEnd.size(), aPathEnd) == 0)
        return true;
    return false;
  }

  QTemporaryDir FHome;
  std::string FLog;
  int FPort = 0;
  std::unique_ptr<TServerProcess> FServer;
};

}  // namespace

// The answer to an upload (the first of a new terminal, whose journal and file were made at its
// first contact, and a later one) goes out after the journal holding the records was flushed,
// the first also after the folder's entries of the new files.
TEST_F(DurableConfirm, AnUploadIsAnsweredOnlyAfterItsJournalIsFlushed) {
  TPushTerminalSettings settings = TPushTerminalSettings::For(TTerminalKind::Att, "DURABLE1");
  settings.Port = FPort;
  settings.TimeoutMs = 10000;
  TPushTerminalEmulator emu(settings);
  ASSERT_TRUE(emu.Handshake());
  const std::string journal = "/gxdevices/DURABLE1.db-wal";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the terminal's first upload" : "a later upload");
    const size_t mark = Log().size();
    emu.AddAttLog({std::to_string(round + 1), "2024-07-28 01:25:2" + std::to_string(round), 0, 1, "0"});
    ASSERT_TRUE(emu.Upload());
    const auto uploads = emu.ExchangesTo("/iclock/cdata");
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads.back().ResponseBody, "OK:1");
    std::string reply;
    const std::vector<std::string> before = UpToFirstReply(mark, &reply);
    ASSERT_EQ(reply.rfind("reply HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_TRUE(Flushed(before, journal)) << "no flush of the journal before the answer";
    if (round == 0) EXPECT_TRUE(Flushed(before, "/gxdevices")) << "no flush of the folder before the first answer";
  }
  TDbReader db(serverrun::TerminalPath(Home(), "DURABLE1"));
  EXPECT_EQ(db.Count("AttLog"), 2);
}
