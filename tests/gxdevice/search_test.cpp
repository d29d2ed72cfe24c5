// The device search against emulated terminals on loopback addresses only: the search of one
// address with its result lines, the model a terminal tells, the duplicate key, the single
// setting and the restart, and the sweep over several addresses with its workers.
#include "ZKTecoDeviceUnt_ModelCode.h"
#include "ZKTecoDeviceUnt_Search.h"
#include "uSearchDevicesSweep.h"
#include "zkem_fixture.h"

#include "countingclock.h"

#include <QElapsedTimer>

#include <optional>

using namespace zkemu;

namespace {

std::unique_ptr<TZKEmulator> StartTerminal(const std::string &aHost = "127.0.0.1", bool aUdp = true,
                                           int aRestartRefuseMs = 200) {
  TEmulatorSettings s;
  s.Host = aHost;
  s.Udp = aUdp;
  s.PacingMs = 0;
  s.RestartRefuseMs = aRestartRefuseMs;
  auto emu = std::make_unique<TZKEmulator>(s);
  std::string error;
  if (!emu->Start(&error)) {
    ADD_FAILURE() << aHost << ": " << error;
    return nullptr;
  }
  return emu;
}

TqvkClock &System() { return TqvkClock::System(); }

// A manual clock that counts the reads of the first thread to read it. A sweep's own thread is
// that thread (its first wait for a place reads the clock before any worker runs): two reads of
// it after a move say its wait for a place has looked at the moved time.
struct TSweepClock : TqvkManualClock {
  std::int64_t MonotonicNs() const override {
    {
      std::lock_guard<std::mutex> g(FReadsLock);
      if (!FFirst) FFirst = std::this_thread::get_id();
      if (*FFirst == std::this_thread::get_id()) ++FReads;
    }
    return TqvkManualClock::MonotonicNs();
  }
  int SweepReads() const {
    std::lock_guard<std::mutex> g(FReadsLock);
    return FReads;
  }

private:
  mutable std::mutex FReadsLock;
  mutable std::optional<std::thread::id> FFirst;
  mutable int FReads = 0;
};

TZKSearchSettings Quick() {
  TZKSearchSettings s;
  s.SearchTimeoutMs = 300;
  s.ConnectTimeoutMs = 2000;
  return s;
}

QString Field(const QString &aLine, const QString &aName) {
  for (const QString &f : aLine.split(QLatin1Char('\r')))
    if (f.startsWith(aName + QLatin1Char('='))) return f.mid(aName.size() + 1);
  return QStringLiteral("<none>");
}

} // namespace

class SearchTest : public ::testing::Test {
protected:
  void SetUp() override { EnsureCoreApp(); }
};

TEST_F(SearchTest, OneAddressListsTheTerminalWithItsDetails) {
  auto emu = StartTerminal();
  ASSERT_TRUE(emu);
  TTerminal &t = emu->Terminal();
  t.SetOption("DeviceID", "3");
  t.SetOption("MachineType", "7");
  t.SetOption("~DeviceName", "VeskGX-SF10");
  t.SetOption("ICLOCKSVRURL", "10.0.0.5");
  t.SetOption("IclockSvrPort", "8099");
  t.SetOption("IsSupportSSL", "1");
  t.SetOption("~SerialNumber", "AB123");
  t.SetOption("~OEMVendor", "Gatrix");
  const QString text = TZKDevices::SearchDevice(QStringLiteral("127.0.0.1:%1").arg(emu->Port()), System(), Quick());
  EXPECT_EQ(text, QStringLiteral("IP=127.0.0.1\rPort=4370\rMac=00:17:61:12:34:56\rType=SF10\rID=3\rProtocol=PUSH\r"
                                 "CloudSrvIP=10.0.0.5\rCloudSrvPort=8099\rSupportSSL=1\rVendor=Gatrix\r"
                                 "SerialNumber=AB123\r\n"));
  // The search's session and the detail connection are both closed again.
  EXPECT_TRUE(emu->WaitUntil([&] { return emu->OpenConnections() == 0; }, 3000));

  // Nothing answers: an empty text.
  auto silent = StartTerminal("127.0.0.1", false); // TCP only: the UDP request goes unanswered
  ASSERT_TRUE(silent);
  EXPECT_TRUE(TZKDevices::SearchDevice(QStringLiteral("127.0.0.1:%1").arg(silent->Port()), System(), Quick()).isEmpty());
  EXPECT_TRUE(TZKDevices::SearchDevice(QStringLiteral("not an address"), System(), Quick()).isEmpty());
}

TEST_F(SearchTest, ModelCodeOfTheTerminal) {
  auto emu = StartTerminal("127.0.0.1", false);
  ASSERT_TRUE(emu);
  struct TCase {
    const char *MachineType; // nullptr: the terminal has no such option
    const char *Product;
    const char *Platform;
    bool Tesmar;
    int Model;
  };
  const std::vector<TCase> cases = {
      {nullptr, "F18", "ZEM600", false, 0},         // no machine type, no Tesmar binding: F8
      {nullptr, "F18", "ZEM600_TFT", true, 1},      // the binding on a TFT terminal: F18
      {nullptr, "F18", "ZEM600", true, 0},          // the binding without TFT
      {"MA300", "SF10", "ZEM600", false, 2},        // MA300 by its machine type, whatever the product
      {"1", "sb101tc", "ZEM600", false, 3},
      {"1", "ZK-F22/ID", "ZEM600", false, 10},
      {"1", "PA10", "ZEM600", false, 9},
      {"1", "SF10T", "ZEM600", false, 12},
      {"1", "SF10", "ZEM600", false, 11},
      {"1", "SF6P", "ZEM600", false, 14},
      {"1", "SF50", "ZEM600", false, 15},
      {"1", "K40", "ZEM600", false, 0},             // a product the utility does not know
  };
  for (const TCase &c : cases) {
    TZKEmulator *e = emu.get();
    e->Terminal().SetOption("~DeviceName", c.Product);
    e->Terminal().SetOption("~Platform", c.Platform);
    TZKEM control;
    control.SetClock(System());
    control.OnLog = [](const QString &) {};
    ASSERT_TRUE(control.Connect_Net(QStringLiteral("127.0.0.1"), e->Port()));
    if (c.MachineType) ASSERT_TRUE(control.SetSysOption(1, QStringLiteral("MachineType"), QLatin1String(c.MachineType)));
    if (c.Tesmar) {
      ASSERT_TRUE(control.SetSysOption(1, QStringLiteral("Usetesmarcontrol"), QStringLiteral("1")));
      ASSERT_TRUE(control.SetSysOption(1, QStringLiteral("TesmarControId"), QStringLiteral("12")));
    }
    EXPECT_EQ(GetZKModelCode(control, 1), c.Model) << c.Product << " " << (c.MachineType ? c.MachineType : "-");
    control.Disconnect();
    emu.reset();
    emu = StartTerminal("127.0.0.1", false); // a fresh terminal without the options of this case
    ASSERT_TRUE(emu);
  }
  EXPECT_EQ(ModelCodeOfProductCode(QStringLiteral("nothing")), -1);
}

TEST_F(SearchTest, AnswersListedOncePerKeyAndSilentTerminalsWithInitialValues) {
  EXPECT_EQ(TZKDevices::AddressKey(QStringLiteral("192.168.1.70")), 170);
  EXPECT_EQ(TZKDevices::AddressKey(QStringLiteral("10.0.17.0")), 170);
  EXPECT_EQ(TZKDevices::AddressKey(QStringLiteral("10.0.x.1")), 0);
  EXPECT_EQ(TZKDevices::AddressKey(QStringLiteral("10.0.1")), 0);

  // Two terminals whose keys are equal (1 and 70, 17 and 0): only the first is listed.
  auto first = StartTerminal("127.0.1.70", false);
  auto second = StartTerminal("127.0.17.0", false);
  auto other = StartTerminal("127.0.2.9", false);
  ASSERT_TRUE(first && second && other);
  first->Terminal().SetOption("DeviceID", "11");
  second->Terminal().SetOption("DeviceID", "22");
  other->Terminal().SetOption("DeviceID", "33");
  // A port nobody listens on: a closed port of a stopped terminal.
  auto gone = StartTerminal("127.0.3.3", false);
  ASSERT_TRUE(gone);
  const int closedPort = gone->Port();
  gone.reset();
  const QString buffer = QStringLiteral("tcpip=127.0.1.70\tport=%1\r\n"
                                        "tcpip=127.0.17.0\tport=%2\r\n"
                                        "\tport=1\r\n" // no address: skipped
                                        "tcpip=127.0.3.3\tport=%3\n"
                                        "TCPIP=127.0.2.9\tPORT=%4\r")
                             .arg(first->Port())
                             .arg(second->Port())
                             .arg(closedPort)
                             .arg(other->Port());
  const QStringList lines = TZKDevices::SearchResultOf(buffer, System(), Quick()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(Field(lines[0], QStringLiteral("IP")), QStringLiteral("127.0.1.70"));
  EXPECT_EQ(Field(lines[0], QStringLiteral("ID")), QStringLiteral("11"));
  EXPECT_EQ(Field(lines[0], QStringLiteral("Port")), QStringLiteral("4370")); // whatever port answered
  EXPECT_EQ(second->AcceptedConnections(), 0);                                 // the duplicate is not contacted
  EXPECT_EQ(lines[1], QStringLiteral("IP=127.0.3.3\rPort=4370\rMac=\rType=F8\rID=0\rProtocol=Standalone\r"
                                     "CloudSrvIP=\rCloudSrvPort=\rSupportSSL=\rVendor=\rSerialNumber="));
  EXPECT_EQ(Field(lines[2], QStringLiteral("IP")), QStringLiteral("127.0.2.9"));
  EXPECT_EQ(Field(lines[2], QStringLiteral("ID")), QStringLiteral("33"));
}

TEST_F(SearchTest, SetParamAndRestart) {
  auto emu = StartTerminal("127.0.0.1", false, 60000);
  ASSERT_TRUE(emu);
  emu->Terminal().SetOption("DeviceID", "4");
  EXPECT_TRUE(TZKDevices::SetParam(QStringLiteral("127.0.0.1"), emu->Port(), QStringLiteral("ICLOCKSVRURL"),
                                   QStringLiteral("10.1.1.2"), System()));
  EXPECT_EQ(emu->Terminal().Option("ICLOCKSVRURL").value_or(""), "10.1.1.2");
  const int accepted = emu->AcceptedConnections();
  // Nothing to write, or nowhere to write it: refused without a connection.
  EXPECT_FALSE(TZKDevices::SetParam(QStringLiteral("127.0.0.1"), emu->Port(), QString(), QStringLiteral("1"), System()));
  EXPECT_FALSE(TZKDevices::SetParam(QString(), emu->Port(), QStringLiteral("DHCP"), QStringLiteral("0"), System()));
  EXPECT_FALSE(TZKDevices::SetParam(QStringLiteral("127.0.0.1"), 0, QStringLiteral("DHCP"), QStringLiteral("0"), System()));
  EXPECT_FALSE(TZKDevices::RestartDevice(QStringLiteral("127.0.0.1"), -1, System()));
  EXPECT_EQ(emu->AcceptedConnections(), accepted);
  // A name the terminal refuses.
  EXPECT_FALSE(TZKDevices::SetParam(QStringLiteral("127.0.0.1"), emu->Port(), QStringLiteral("A=B"), QStringLiteral("1"), System()));
  // Aborted: nothing is written and the terminal is not restarted.
  const auto aborted = std::make_shared<std::atomic<bool>>(true);
  EXPECT_FALSE(TZKDevices::SetParam(QStringLiteral("127.0.0.1"), emu->Port(), QStringLiteral("ICLOCKSVRURL"),
                                    QStringLiteral("10.1.1.3"), System(), 5000, aborted));
  EXPECT_EQ(emu->Terminal().Option("ICLOCKSVRURL").value_or(""), "10.1.1.2");
  EXPECT_FALSE(TZKDevices::RestartDevice(QStringLiteral("127.0.0.1"), emu->Port(), System(), 5000, aborted));
  EXPECT_EQ(emu->Restarts(), 0);

  EXPECT_TRUE(TZKDevices::RestartDevice(QStringLiteral("127.0.0.1"), emu->Port(), System()));
  EXPECT_TRUE(emu->WaitUntil([&] { return emu->Restarts() == 1; }, 3000));
  // The terminal is down after its restart: the call does not get through.
  EXPECT_FALSE(TZKDevices::RestartDevice(QStringLiteral("127.0.0.1"), emu->Port(), System(), 500));
}

TEST(SearchSweep, AddressesMadeFromTheMachinesAddresses) {
  const QStringList two = TSearchDevice::SweepAddresses({"10.1.1.5", "10.1.5.7"});
  ASSERT_EQ(two.size(), 2 + 253);
  EXPECT_EQ(two.mid(0, 5), QStringList({"10.1.1.255", "10.1.5.255", "10.1.0.255", "10.1.2.255", "10.1.3.255"}));
  EXPECT_EQ(two.back(), QStringLiteral("10.1.254.255"));
  EXPECT_FALSE(two.mid(2).contains(QStringLiteral("10.1.1.255")));
  EXPECT_FALSE(two.mid(2).contains(QStringLiteral("10.1.5.255")));
  // Loopback takes no part, not even as the first address.
  const QStringList lan = TSearchDevice::SweepAddresses({"127.0.0.1", "192.168.3.4"});
  ASSERT_EQ(lan.size(), 1 + 254);
  EXPECT_EQ(lan[0], QStringLiteral("192.168.3.255"));
  EXPECT_EQ(lan[1], QStringLiteral("192.168.0.255"));
  EXPECT_TRUE(TSearchDevice::SweepAddresses({"127.0.0.1"}).isEmpty());
  EXPECT_TRUE(TSearchDevice::SweepAddresses({}).isEmpty());
}

TEST_F(SearchTest, SweepFindsTheTerminalsOfItsAddresses) {
  auto a = StartTerminal();
  auto b = StartTerminal();
  ASSERT_TRUE(a && b);
  a->Terminal().SetOption("DeviceID", "1");
  b->Terminal().SetOption("DeviceID", "2");
  auto results = std::make_shared<TSearchResults>();
  TSearchSettings settings;
  settings.Search = Quick();
  settings.MaxWorkers = 2;
  settings.Addresses = {QStringLiteral("127.0.0.1:%1").arg(a->Port()), QStringLiteral("127.0.0.1:%1").arg(b->Port()),
                        QStringLiteral("127.0.0.1:%1").arg(a->Port())}; // the same terminal twice
  TSearchDevice sweep(results, System(), settings);
  int finished = 0;
  sweep.OnFinish = [&](QObject *aSender) {
    EXPECT_EQ(aSender, &sweep);
    ++finished;
  };
  EXPECT_TRUE(sweep.doSearchDevice());
  ASSERT_TRUE(WaitFor([&] { return finished == 1; }, 15000));
  EXPECT_EQ(sweep.Started(), 3);
  EXPECT_EQ(sweep.iCounter(), 0);
  EXPECT_TRUE(sweep.bWaitFinishing());
  QStringList ids;
  for (const QString &record : results->TakeAll()) ids << Field(record, QStringLiteral("ID"));
  ids.sort();
  // The dialog lists a terminal once by type, ID and address; the list holds what each worker found.
  EXPECT_EQ(ids, QStringList({"1", "1", "2"}));
  EXPECT_EQ(results->Count(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(finished, 1); // once only
}

TEST_F(SearchTest, SweepWithoutAFreePlaceStopsStartingAndStillEnds) {
  auto a = StartTerminal();
  ASSERT_TRUE(a);
  auto results = std::make_shared<TSearchResults>();
  TSearchSettings settings;
  settings.Search = Quick();
  settings.Search.SearchTimeoutMs = 600;
  settings.MaxWorkers = 1;
  settings.WorkerWaitMs = 50; // the one place stays taken longer than this
  for (int i = 0; i < 3; ++i) settings.Addresses << QStringLiteral("127.0.0.1:%1").arg(a->Port());
  TSearchDevice sweep(results, System(), settings);
  bool finished = false;
  sweep.OnFinish = [&](QObject *) { finished = true; };
  sweep.doSearchDevice();
  ASSERT_TRUE(WaitFor([&] { return finished; }, 15000));
  EXPECT_EQ(sweep.Started(), 1);
  EXPECT_EQ(results->Count(), 1);
}

TEST_F(SearchTest, CancelledSweepEndsOnceItsWorkersHaveEnded) {
  auto results = std::make_shared<TSearchResults>();
  TSearchSettings settings;
  settings.Search = Quick();
  settings.MaxWorkers = 1;
  for (int i = 0; i < 50; ++i) settings.Addresses << QStringLiteral("127.0.0.1:9"); // nothing answers there
  TSearchDevice sweep(results, System(), settings);
  bool finished = false;
  sweep.OnFinish = [&](QObject *) { finished = true; };
  QElapsedTimer timer;
  timer.start();
  sweep.doSearchDevice();
  sweep.Cancel();
  ASSERT_TRUE(WaitFor([&] { return finished; }, 15000));
  EXPECT_LE(sweep.Started(), 1);
  EXPECT_TRUE(sweep.Cancelled());
  EXPECT_LT(timer.elapsed(), 10000); // not fifty searches one after the other
  EXPECT_EQ(results->Count(), 0);
}

TEST_F(SearchTest, SweepDestroyedWhileSearchingWaitsForItsWorkers) {
  auto a = StartTerminal();
  ASSERT_TRUE(a);
  auto results = std::make_shared<TSearchResults>();
  TSearchSettings settings;
  settings.Search = Quick();
  settings.Addresses = {QStringLiteral("127.0.0.1:%1").arg(a->Port())};
  {
    TSearchDevice sweep(results, System(), settings);
    sweep.OnFinish = [](QObject *) { ADD_FAILURE() << "a destroyed sweep reports no end"; };
    sweep.doSearchDevice();
    ASSERT_TRUE(WaitFor([&] { return sweep.Started() == 1; }, 5000));
  }
  // The worker that was running has ended; its record still reached the shared list.
  QCoreApplication::processEvents();
  EXPECT_EQ(results->Count(), 1);
}

TEST(SearchSweep, WorkerHandsOnItsResultAndEndsEvenWhenItsWorkBreaksOff) {
  std::atomic<int> ended{0};
  QString seen = QStringLiteral("none");
  {
    TSearchThread worker([](const QString &aValue) { return aValue + QStringLiteral(" done"); }, QStringLiteral("a"),
                         [&](const QString &aResult) { seen = aResult; }, [&] { ++ended; });
    worker.WaitFor();
    EXPECT_TRUE(worker.Done());
    EXPECT_EQ(worker.Result(), QStringLiteral("a done"));
  }
  EXPECT_EQ(seen, QStringLiteral("a done"));
  {
    TSearchThread worker([](const QString &) -> QString { throw std::runtime_error("broken"); }, QStringLiteral("b"),
                         [&](const QString &aResult) { seen = aResult; }, [&] { ++ended; });
  } // the destructor waits for it
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_EQ(ended.load(), 2);
}

// The search collects answers until its time on the clock it was handed, not a millisecond less,
// and lists the answer that came in meanwhile.
TEST_F(SearchTest, TheSearchCollectsAnswersUntilItsTimeOnTheClock) {
  auto emu = StartTerminal();
  ASSERT_TRUE(emu);
  TCountingClock clock;
  TZKEM control;
  control.SetClock(clock);
  control.OnLog = [](const QString &) {};
  control.SetSearchTimeout(2000);
  std::atomic<bool> done{false};
  QString buffer;
  std::thread probe([&] {
    control.SearchDevice(QStringLiteral("UDP"), QStringLiteral("127.0.0.1:%1").arg(emu->Port()), 4096, buffer);
    done = true;
  });
  // The terminal answered: the search closed the session its request opened, and goes on.
  const bool answered = emu->WaitUntil(
      [&] {
        for (uint16_t c : emu->ServedCommands(0))
          if (c == ZKProto::CMD_EXIT) return true;
        return false;
      },
      5000);
  EXPECT_TRUE(answered);
  clock.AdvanceMs(1999);
  const int reads = clock.Reads.load();
  EXPECT_TRUE(WaitFor([&] { return done.load() || clock.Reads.load() >= reads + 2; }));
  EXPECT_FALSE(done.load()) << "ended before its time";
  clock.AdvanceMs(1);
  EXPECT_TRUE(WaitFor([&] { return done.load(); }));
  probe.join();
  EXPECT_EQ(buffer, QStringLiteral("tcpip=127.0.0.1\tport=%1\r\n").arg(emu->Port()));
}

// A search made without the program's clock is its maker's fault, said at once.
TEST_F(SearchTest, ASearchWithoutAClockIsRefused) {
  TZKEM control;
  control.OnLog = [](const QString &) {};
  QString buffer;
  EXPECT_THROW(control.SearchDevice(QStringLiteral("UDP"), QStringLiteral("127.0.0.1:9"), 4096, buffer), std::logic_error);
}

namespace {

// A sweep of two silent addresses with one place: the first worker's search lasts aSearchMs on the
// clock, and the sweep waits up to a minute for its place.
struct TOnePlaceSweep {
  TSweepClock Clock;
  std::shared_ptr<TSearchResults> Results = std::make_shared<TSearchResults>();
  std::unique_ptr<TSearchDevice> Sweep;
  bool Finished = false;
  // Read past the count: the sweep's thread is to be the first reader.
  const std::int64_t Start = Clock.TqvkManualClock::MonotonicNs();

  explicit TOnePlaceSweep(int aSearchMs) {
    TSearchSettings settings;
    settings.Search = Quick();
    settings.Search.SearchTimeoutMs = aSearchMs;
    settings.MaxWorkers = 1;
    settings.WorkerWaitMs = 60000;
    settings.Addresses = {QStringLiteral("127.0.0.1:9"), QStringLiteral("127.0.0.1:9")}; // nothing answers there
    Sweep = std::make_unique<TSearchDevice>(Results, Clock, settings);
    Sweep->OnFinish = [this](QObject *) { Finished = true; };
    Sweep->doSearchDevice();
  }
  // A sweep waits for its workers, whose searches end only as the clock moves.
  ~TOnePlaceSweep() {
    Sweep->Cancel();
    MoveUntil(60000, 40, [&] { return Sweep->bWaitFinishing() && Sweep->iCounter() == 0; });
  }
  // The sweep waits for the place of its second worker (its first wait read the clock once, the
  // second reads it for its deadline and its first look).
  bool WaitingForAPlace() {
    return WaitFor([&] { return Sweep->Started() == 1 && Clock.SweepReads() >= 3; });
  }
  std::int64_t Moved() const { return (Clock.TqvkManualClock::MonotonicNs() - Start) / 1000000; }
  // Moves the clock in steps of aStepMs until aDone holds; false after aSteps steps. (A worker's
  // thread may read the clock for its search's deadline only after a step.)
  bool MoveUntil(int aStepMs, int aSteps, const std::function<bool()> &aDone) {
    for (int i = 0; i < aSteps; ++i) {
      Clock.AdvanceMs(aStepMs);
      if (WaitFor(aDone, 250)) return true;
    }
    return false;
  }
};

} // namespace

// The wait for a free place lasts its time on the sweep's clock and not a millisecond less; then
// the sweep starts no more workers and still ends once its worker has.
TEST_F(SearchTest, SweepWaitsForAPlaceItsTimeOnItsClock) {
  TOnePlaceSweep s(120000);
  ASSERT_TRUE(s.WaitingForAPlace());
  s.Clock.AdvanceMs(59999);
  const int reads = s.Clock.SweepReads();
  EXPECT_TRUE(WaitFor([&] { return s.Sweep->bWaitFinishing() || s.Clock.SweepReads() >= reads + 2; }));
  EXPECT_FALSE(s.Sweep->bWaitFinishing()) << "gave up waiting before its time";
  s.Clock.AdvanceMs(1);
  EXPECT_TRUE(WaitFor([&] { return s.Sweep->bWaitFinishing(); }));
  EXPECT_EQ(s.Sweep->Started(), 1);
  EXPECT_FALSE(s.Finished);
  EXPECT_TRUE(s.MoveUntil(60000, 20, [&] { return s.Finished; }));
  EXPECT_EQ(s.Sweep->Started(), 1);
}

// A worker that ends gives its place at once, and a cancel ends the wait at once: neither waits
// for the wait's time on the clock.
TEST_F(SearchTest, SweepWaitForAPlaceEndsWhenAWorkerEndsOrOnCancel) {
  {
    TOnePlaceSweep s(1000);
    ASSERT_TRUE(s.WaitingForAPlace());
    // The first worker's search ends after its second on the clock; the second worker starts.
    EXPECT_TRUE(s.MoveUntil(1000, 20, [&] { return s.Sweep->Started() == 2; }));
    EXPECT_LT(s.Moved(), 60000);
    EXPECT_TRUE(s.MoveUntil(1000, 20, [&] { return s.Finished; }));
    EXPECT_LT(s.Moved(), 60000);
  }
  {
    TOnePlaceSweep s(120000);
    ASSERT_TRUE(s.WaitingForAPlace());
    s.Sweep->Cancel();
    EXPECT_TRUE(WaitFor([&] { return s.Sweep->bWaitFinishing(); }));
    EXPECT_EQ(s.Moved(), 0);
    EXPECT_EQ(s.Sweep->Started(), 1);
    // The running worker ends with its search; then the sweep does.
    EXPECT_TRUE(s.MoveUntil(120000, 20, [&] { return s.Finished; }));
  }
}
