// The access and operation logs of a push terminal, read through the device server as the logs
// tab reads them, and cleared.
#include "gxprog_fixture.h"

using namespace gxe2e;

namespace {

struct TSeen {
  int Group, Event, General, Key;
  QString Time;
};

void Keep(TBIOEventData &vHandler, std::vector<TSeen> &vList) {
  vHandler = [&vList](TBIOEvent *e) {
    vList.push_back({e->EventGroupID(), e->EventID(), e->GeneralID(), e->KeyID(),
                     FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", e->EventTime())});
  };
}

} // namespace

TEST_F(GXProgPush, ReadsAndClearsBothLogs) {
  StartServer();
  pushemu::TPushTerminalEmulator &terminal = StartTerminal("GXLOGS000001", 7, [](pushemu::TPushTerminalSettings &s) {
    s.DeviceName = "VeskGX-SF10";
  });
  terminal.AddAttLog({"17", "2024-05-06 07:08:09", 1, 15});
  terminal.AddAttLog({"18", "2024-05-06 07:08:10", 1, 1});
  terminal.AddAttLog({"19", "2024-05-06 07:08:11", 1, 1});
  terminal.AddOperLog({4, "0", "2024-05-06 08:00:00", "0", "17"});
  terminal.AddOperLog({30, "0", "2024-05-06 08:00:00", "0", "18"});
  std::unique_ptr<TZKDeviceSF10> d = Device<TZKDeviceSF10>(7);
  ASSERT_TRUE(d->Connect(false, true));
  std::vector<TSeen> access, operations;
  Keep(d->Events()->OnAccess, access);
  Keep(d->Events()->OnOperation, operations);

  // The records reach the server with the terminal's uploads.
  ASSERT_TRUE(WaitUntil([&] {
    access.clear();
    return d->GetReadAccessProtocol() == 3;
  }));
  ASSERT_EQ(access.size(), 3u);
  EXPECT_EQ(access[0].Key, 17);
  EXPECT_EQ(access[0].Time, "2024-05-06 07:08:09.000");
  EXPECT_EQ(access[0].Group, 1);
  EXPECT_EQ(access[2].Key, 19);
  ASSERT_TRUE(WaitUntil([&] {
    operations.clear();
    return d->GetReadOperationProtocol() == 2;
  }));
  ASSERT_EQ(operations.size(), 2u);
  EXPECT_EQ(operations[0].Event, 4);
  EXPECT_EQ(operations[0].General, 84);
  EXPECT_EQ(operations[0].Key, 17);
  EXPECT_EQ(operations[1].Event, 30);
  EXPECT_EQ(operations[1].Key, 18);
  // Two records of one second stay apart by their milliseconds.
  EXPECT_EQ(operations[0].Time, "2024-05-06 08:00:00.001");
  EXPECT_EQ(operations[1].Time, "2024-05-06 08:00:00.002");

  // Clearing the access log clears the access records (and the terminal's), not the operations.
  ASSERT_TRUE(d->ClearAccessProtocol());
  EXPECT_EQ(d->GetReadAccessProtocol(), 0);
  EXPECT_EQ(d->GetReadOperationProtocol(), 2);
  auto clearLogs = [&terminal] {
    int n = 0;
    for (const auto &c : terminal.Commands()) n += c.Text == "CLEAR LOG" ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return clearLogs() == 1; }));
  // Clearing the operation log clears the operations only.
  terminal.AddAttLog({"20", "2024-05-07 07:08:09", 1, 1});
  ASSERT_TRUE(WaitUntil([&] { return d->GetReadAccessProtocol() == 1; }));
  ASSERT_TRUE(d->ClearOperationProtocol());
  EXPECT_EQ(d->GetReadOperationProtocol(), 0);
  EXPECT_EQ(d->GetReadAccessProtocol(), 1);
  EXPECT_EQ(clearLogs(), 1);
}

TEST_F(GXProgPush, ClearsTheOperationLogAfterAReadThatSucceeded) {
  StartServer();
  pushemu::TPushTerminalEmulator &terminal = StartTerminal("GXLOGS000002", 8, [](pushemu::TPushTerminalSettings &s) {
    s.DeviceName = "VeskGX-SF50";
  });
  terminal.AddOperLog({4, "0", "2024-05-06 08:00:00", "0", "17"});
  std::unique_ptr<TZKDeviceSF50> d = Device<TZKDeviceSF50>(8);
  ASSERT_TRUE(d->Connect(false, true));
  ASSERT_TRUE(WaitUntil([&] { return d->GetReadOperationProtocol() == 1; }));
  d->Events()->SetClearOperationAfterRead(true);
  EXPECT_EQ(d->GetReadOperationProtocol(), 1);
  EXPECT_EQ(d->GetReadOperationProtocol(), 0);
  // A read the server does not answer clears nothing. (The server drops an operation repeated
  // within moments: this one is of another kind.)
  terminal.AddOperLog({30, "0", "2024-05-06 08:00:01", "0", "18"});
  ASSERT_TRUE(WaitUntil([&] {
    TZKDeviceSF50 probe;
    probe.SetDeviceID(8);
    probe.SetToken(d->Token());
    probe.SetPushSession(FPushSession);
    probe.SetServerAddress(Address());
    return probe.GetReadOperationProtocol() == 1;
  }));
  const int token = d->Token();
  d->SetToken(token + 1);
  EXPECT_EQ(d->GetReadOperationProtocol(), 0);
  d->SetToken(token);
  d->Events()->SetClearOperationAfterRead(false);
  EXPECT_EQ(d->GetReadOperationProtocol(), 1);
}
