// The device-server settings: the input rules, the stored URL without the proxy password, the
// local server started, polled and stopped (only the one this window started, by its id, in bounded
// time), and requests to the server bounded while the window keeps working.
#include "gxprog_fixture.h"

#include <QAction>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "DeviceConfUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "gxserver_child.h"
#include "inifile.h"
#include "pushemulator.h"
#include "serverrun.h"
#include "uBIOPushGXServerConnection.h"
#include "uGXProgSettings.h"
#include "uMaskEdits.h"
#include "uPushServerSettingFrm.h"
#include "uSecretStore.h"
#include "uTrackMenu.h"

using namespace gxgui;

namespace {

// Device servers named so whose working folder is aFolder: the ones a window with that program
// folder started (other tests' servers run beside).
int ServersIn(const QString &aFolder) {
  const QString folder = QFileInfo(aFolder).canonicalFilePath();
  int n = 0;
  QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    const QString dir = it.next();
    QFile comm(dir + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "gxserver") continue;
    if (QFileInfo(dir + QStringLiteral("/cwd")).canonicalFilePath() == folder) ++n;
  }
  return n;
}

QStringList StoredServers(const QString &aIni) {
  const QString hex = TIniFile(aIni).ReadString(QStringLiteral("PUSH"), QStringLiteral("SrvList"), QString());
  return CodePage::AnsiToString(QByteArray::fromHex(hex.toLatin1())).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// The main window's push list as the settings fill it.
struct TPushList {
  TDeviceConf Conf{ZKDeviceClasses(), TqvkClock::System()};
  TDeviceGrid Grid{{QStringLiteral("Тип"), QStringLiteral("ID"), QStringLiteral("IP"), QStringLiteral("Прибор")}};
  TPushList() { Conf.SetConfigList(&Grid); }
  ~TPushList() {
    Conf.SetConfigList(nullptr);
    Grid.FreeObjects();
  }
};

// Passes the bytes between its clients and the device server on 127.0.0.1:aTargetPort, and keeps
// what the clients sent: the requests a window made of that server.
class TRecordingRelay {
public:
  explicit TRecordingRelay(int aTargetPort) : FTarget(aTargetPort) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(FFd, 16);
    socklen_t len = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr *>(&a), &len);
    FPort = ntohs(a.sin_port);
    FAccept = std::thread([this] { AcceptLoop(); });
  }
  ~TRecordingRelay() {
    FStop = true;
    FAccept.join();
    for (std::thread &t : FPipes) t.join();
    ::close(FFd);
  }
  int Port() const { return FPort; }
  QByteArray Sent() const {
    std::lock_guard<std::mutex> g(FLock);
    return FSent;
  }

private:
  void AcceptLoop() {
    while (!FStop) {
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      FPipes.emplace_back([this, client] { Pipe(client); });
    }
  }
  void Pipe(int aClient) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(FTarget));
    bool open = ::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    char buffer[16384];
    while (open && !FStop) {
      pollfd p[2] = {{aClient, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          open = false;
          break;
        }
        if (i == 0) {
          std::lock_guard<std::mutex> g(FLock);
          FSent.append(buffer, n);
        }
        open = ::send(p[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) == n;
      }
    }
    ::close(server);
    ::close(aClient);
  }

  int FTarget;
  int FFd = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAccept;
  std::vector<std::thread> FPipes;
  mutable std::mutex FLock;
  QByteArray FSent;
};

// A folder that takes no write while this lives, not even from its owner when that is root: a
// read-only bind mount of itself in a mount namespace of the test's thread (made private first, so
// nothing outside sees it); for any other user its rights. Usable() says whether it is so.
class TReadOnlyFolder {
public:
  explicit TReadOnlyFolder(const QString &aFolder) : FFolder(QFile::encodeName(aFolder)) {
    if (::geteuid() != 0) {
      FRights = true;
      QFile::setPermissions(aFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
      return;
    }
    static const bool ownMounts =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    FMounted = ownMounts && ::mount(FFolder.constData(), FFolder.constData(), nullptr, MS_BIND, nullptr) == 0;
    if (FMounted && ::mount("none", FFolder.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::umount2(FFolder.constData(), MNT_DETACH);
      FMounted = false;
    }
  }
  ~TReadOnlyFolder() {
    if (FMounted) ::umount2(FFolder.constData(), MNT_DETACH);
    if (FRights)
      QFile::setPermissions(QFile::decodeName(FFolder),
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  bool Usable() const { return FMounted || FRights; }

private:
  QByteArray FFolder;
  bool FMounted = false;
  bool FRights = false;
};

} // namespace

class PushServerDialog : public GXProgTest {
protected:
  void SetUp() override {
    GXProgTest::SetUp();
    FSavedHome = qgetenv("GXSERVER_HOME");
    qputenv("GXSERVER_HOME", FDir.path().toLocal8Bit());
  }
  void TearDown() override {
    FFrm.reset();
    FPushList.reset();
    gxtest::StopGXServer(FForeign);
    FTerminals.clear();
    qputenv("GXSERVER_HOME", FSavedHome);
    GXProgTest::TearDown();
  }

  QString Ini() const { return Path(QStringLiteral("GXProg.ini")); }
  QString Exe() const { return FDir.path() + QLatin1Char('/'); }

  // The OS as it is, except that this machine's addresses are loopback's and only the servers in
  // the test's folder count.
  TPushServerOS LocalOS() const {
    TPushServerOS os = TPushServerOS::System();
    os.LocalIPList = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
    const QString folder = FDir.path();
    os.ProcessCount = [folder](const QString &) { return ServersIn(folder); };
    return os;
  }

  TPushServerSettingFrm &Make(TPushServerOS aOS = TPushServerOS::System()) {
    // The window reads the settings as they are now.
    FFrm.reset();
    FSettings = std::make_unique<TGXProgSettings>(Ini());
    FSettings->Keychain.Enabled = false;
    FFrm = std::make_unique<TPushServerSettingFrm>(*FSettings, Exe(), TqvkClock::System(), nullptr, std::move(aOS));
    QObject::connect(&FFrm->Session(), &TPushServerSession::LogLine, [this](const QString &aLine) { FLog << aLine; });
    FFrm->OnDeviceAction = [this](int aToken, TPushTerminalStatus aStatus) { FActions << qMakePair(aToken, int(aStatus)); };
    FFrm->SetPushConf(&FPushList->Conf);
    FFrm->OnDeviceListReaded = [this] { ++FListsRead; };
    return *FFrm;
  }

  // The window shown on its saved servers' page, the row aRow chosen.
  void ShowSavedServer(TPushServerSettingFrm &f, int aRow) {
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    Find<QTabWidget>(&f, "PageControl1")->setCurrentWidget(Find<QWidget>(&f, "tsList"));
    Find<QListWidget>(&f, "lbServerList")->setCurrentRow(aRow);
  }

  void LinkServerProgram() { ASSERT_TRUE(QFile::link(QStringLiteral(GXSERVER_BIN), Exe() + QStringLiteral("gxserver"))); }

  void SetAddress(TPushServerSettingFrm &f, const QString &aIP, const QString &aPort) {
    Find<TIPMaskEdit>(&f, "meIPAddress")->SetIPText(aIP);
    Find<TPortEdit>(&f, "edPort")->setText(aPort);
  }

  // The server 10.1.1.2:8099 through the proxy 10.1.1.1:3128 of "proxyuser", password "Pa55w0rd".
  void SetProxiedAddress(TPushServerSettingFrm &f) {
    SetAddress(f, QStringLiteral("10.1.1.2"), QStringLiteral("8099"));
    Find<TqvkCheckBox>(&f, "chbUseProxy")->setChecked(true);
    Find<TIPMaskEdit>(&f, "edProxyAddress")->SetIPText(QStringLiteral("10.1.1.1"));
    Find<TPortEdit>(&f, "edProxyPort")->setText(QStringLiteral("3128"));
    Find<QLineEdit>(&f, "edProxyUser")->setText(QStringLiteral("proxyuser"));
    Find<QLineEdit>(&f, "edProxyPassw")->setText(QStringLiteral("Pa55w0rd"));
  }

  QByteArray FSavedHome;
  std::unique_ptr<TGXProgSettings> FSettings;
  std::unique_ptr<TPushServerSettingFrm> FFrm;
  std::unique_ptr<QProcess> FForeign;
  std::vector<std::unique_ptr<pushemu::TPushTerminalEmulator>> FTerminals;
  QStringList FLog;
  QList<QPair<int, int>> FActions;
  std::unique_ptr<TPushList> FPushList = std::make_unique<TPushList>();
  int FListsRead = 0;
  // What the fake system calls saw; they outlive the window, which may still call them at its end.
  int FStarts = 0;
  QList<qint64> FKills;
};

TEST_F(PushServerDialog, AddressAndPortRules) {
  TPushServerSettingFrm &f = Make();
  struct TCase {
    const char *IP;
    const char *Port;
    bool Enabled;
  };
  // Every port 1..65535 is a port: 80, 443 and five-digit ports too.
  const TCase cases[] = {{"10.0.0.5", "80", true},     {"10.0.0.5", "443", true},  {"10.0.0.5", "8099", true},
                         {"10.0.0.5", "10000", true},  {"10.0.0.5", "65535", true}, {"10.0.0.5", "1", true},
                         {"10.0.0.5", "0", false},     {"10.0.0.5", "", false},     {"10.0.0.0", "8099", false},
                         {"0.1.2.3", "8099", false},   {"", "8099", false}};
  for (const TCase &c : cases) {
    SetAddress(f, QLatin1String(c.IP), QLatin1String(c.Port));
    EXPECT_EQ(Find<TqvkButton>(&f, "btnStart")->isEnabled(), c.Enabled) << c.IP << ":" << c.Port;
    EXPECT_EQ(Find<TqvkButton>(&f, "btnSave")->isEnabled(), c.Enabled) << c.IP << ":" << c.Port;
  }
  EXPECT_FALSE(IsValidPort(QStringLiteral("65536")));
  EXPECT_FALSE(IsValidPort(QStringLiteral("8o99")));

  // The proxy's own address and port are checked too while it is used.
  SetAddress(f, QStringLiteral("10.0.0.5"), QStringLiteral("8099"));
  Find<TqvkCheckBox>(&f, "chbUseProxy")->setChecked(true);
  EXPECT_FALSE(Find<TqvkButton>(&f, "btnStart")->isEnabled());
  Find<TIPMaskEdit>(&f, "edProxyAddress")->SetIPText(QStringLiteral("10.0.0.1"));
  Find<TPortEdit>(&f, "edProxyPort")->setText(QStringLiteral("80"));
  EXPECT_TRUE(Find<TqvkButton>(&f, "btnStart")->isEnabled());
  Find<TPortEdit>(&f, "edProxyPort")->setText(QStringLiteral("0"));
  EXPECT_FALSE(Find<TqvkButton>(&f, "btnStart")->isEnabled());

  // Typing: digits only, never a number of 65536 or more.
  Find<TPortEdit>(&f, "edPort")->clear();
  Find<TPortEdit>(&f, "edPort")->setFocus();
  for (const char k : QByteArray("65536x5"))
    Key(Find<TPortEdit>(&f, "edPort"), k == 'x' ? int(Qt::Key_X) : int(Qt::Key_0) + (k - '0'), Qt::NoModifier, QString(QLatin1Char(k)));
  EXPECT_EQ(Find<TPortEdit>(&f, "edPort")->text(), QStringLiteral("65535"));
}

TEST(PushServerSettings, GraceTimeAndCommandLine) {
  const std::pair<int, int> grace[] = {{5, 5000}, {20, 5000}, {3000, 3000}, {-1, 0}, {0, 0}, {999, 5000}, {10000, 10000}, {10001, 5000}};
  for (auto [value, ms] : grace) EXPECT_EQ(TPushServerSettingFrm::GraceTimeMs(value), ms) << value;
  QString r;
  EXPECT_TRUE(TPushServerSettingFrm::FormatParams(QStringLiteral("+tray +form +die [pl=%s,ip=%s,pt=%s,ss=r]"),
                                                  {"http", "127.0.0.1", "8099"}, r));
  EXPECT_EQ(r, QStringLiteral("+tray +form +die [pl=http,ip=127.0.0.1,pt=8099,ss=r]"));
  // Fewer placeholders use the values they have; more, or one of another kind, cannot be filled.
  EXPECT_TRUE(TPushServerSettingFrm::FormatParams(QStringLiteral("-form [ip=%s] 100%%"), {"http", "h", "1"}, r));
  EXPECT_EQ(r, QStringLiteral("-form [ip=http] 100%"));
  EXPECT_FALSE(TPushServerSettingFrm::FormatParams(QStringLiteral("%s %s %s %s"), {"a", "b", "c"}, r));
  EXPECT_FALSE(TPushServerSettingFrm::FormatParams(QStringLiteral("%d"), {"a", "b", "c"}, r));
  EXPECT_FALSE(TPushServerSettingFrm::FormatParams(QStringLiteral("ends in %"), {"a", "b", "c"}, r));
}

// The proxy password emptied and saved again: the stored one is gone, from the store and from the
// settings file, and reads back as none.
// The link acts on the settings as the window shows them: the stored ones at first (a poll
// interval the file does not hold, or holds outside its range, is the one default), then each
// change of the address, the protocol, the proxy and the poll interval as it is made.
TEST_F(PushServerDialog, TheLinkActsOnTheSettingsAsShown) {
  struct TCase {
    const char *Stored;
    int Interval;
  };
  for (const TCase &c : {TCase{"3000", 3000}, TCase{"1000", 1000}, TCase{"10000", 10000}, TCase{"999", 2000},
                         TCase{"10001", 2000}, TCase{"x", 2000}, TCase{nullptr, 2000}}) {
    FFrm.reset();
    QFile::remove(Ini());
    TIniFile ini(Ini());
    ini.WriteString(QStringLiteral("PUSH"), QStringLiteral("Addres"), QStringLiteral("http://10.0.0.7:8099"));
    if (c.Stored) ini.WriteString(QStringLiteral("PUSH"), QStringLiteral("PollInterval"), QString::fromLatin1(c.Stored));
    TPushServerSettingFrm &f = Make();
    const TGXProgPushSettings &applied = f.Session().Applied();
    EXPECT_EQ(Find<QSpinBox>(&f, "sePollInterval")->value(), c.Interval) << (c.Stored ? c.Stored : "none");
    EXPECT_EQ(applied.PollInterval, c.Interval) << (c.Stored ? c.Stored : "none");
    EXPECT_EQ(applied.Address, QStringLiteral("http://10.0.0.7:8099"));
  }
  TPushServerSettingFrm &f = Make();
  const TGXProgPushSettings &applied = f.Session().Applied();
  Find<QSpinBox>(&f, "sePollInterval")->setValue(1500);
  EXPECT_EQ(applied.PollInterval, 1500);
  SetAddress(f, QStringLiteral("10.0.0.8"), QStringLiteral("8100"));
  EXPECT_EQ(applied.Address, QStringLiteral("http://10.0.0.8:8100"));
  Find<TqvkCheckBox>(&f, "chbUseHTTPSProt")->setChecked(true);
  EXPECT_EQ(applied.Address, QStringLiteral("https://10.0.0.8:8100"));
  SetProxiedAddress(f);
  EXPECT_EQ(applied.Address, QStringLiteral("https://proxyuser:Pa55w0rd@10.1.1.1:3128/10.1.1.2:8099"));
  Find<TqvkCheckBox>(&f, "chbUseProxy")->setChecked(false);
  EXPECT_EQ(applied.Address, QStringLiteral("https://10.1.1.2:8099"));
  EXPECT_EQ(applied.Address, f.ServerAddress());
}

TEST_F(PushServerDialog, AnEmptiedProxyPasswordLeavesNoSecret) {
  TPushServerSettingFrm &f = Make();
  SetProxiedAddress(f);
  ASSERT_TRUE(f.Save());
  const QString stored = QStringLiteral("http://proxyuser@10.1.1.1:3128/10.1.1.2:8099");
  const QString key = TSecretStore::FileKey(stored);
  ASSERT_TRUE(TIniFile(Ini()).ValueExists(QStringLiteral("SECRETS"), key));
  Find<QLineEdit>(&f, "edProxyPassw")->clear();
  ASSERT_TRUE(f.Save());
  EXPECT_FALSE(TIniFile(Ini()).ValueExists(QStringLiteral("SECRETS"), key));
  TGXProgSettings settings(Ini());
  settings.Keychain.Enabled = false;
  EXPECT_EQ(TSecretStore(QStringLiteral("GXProg"), settings, QStringLiteral("SECRETS")).Read(stored), QString());
  EXPECT_EQ(ReadFile(QStringLiteral("GXProg.ini")).count(QStringLiteral("Pa55w0rd")), 0);
}

TEST_F(PushServerDialog, ProxyPasswordIsNeverStoredInTheURL) {
  TPushServerSettingFrm &f = Make();
  SetProxiedAddress(f);
  const QString url = QStringLiteral("http://proxyuser:Pa55w0rd@10.1.1.1:3128/10.1.1.2:8099");
  ASSERT_EQ(f.ServerAddress(), url); // the clients get the whole URL
  ASSERT_TRUE(f.Save());

  const QString stored = QStringLiteral("http://proxyuser@10.1.1.1:3128/10.1.1.2:8099");
  TIniFile ini(Ini());
  EXPECT_EQ(ini.ReadString(QStringLiteral("PUSH"), QStringLiteral("Addres"), QString()), stored);
  EXPECT_EQ(StoredServers(Ini()), QStringList{stored});
  // No secret store answers here: the password is in the settings file, which only its owner reads.
  const QString text = ReadFile(QStringLiteral("GXProg.ini"));
  EXPECT_EQ(text.count(QStringLiteral("Pa55w0rd")), 0) << text.toStdString();
  EXPECT_EQ(ini.ReadString(QStringLiteral("SECRETS"), TSecretStore::FileKey(stored), QString()),
            TSecretStore::Encode(QStringLiteral("Pa55w0rd")));
  const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
  EXPECT_EQ(QFile::permissions(Ini()), ownerOnly);
  // A later write of any setting keeps it so.
  ASSERT_TRUE(ini.WriteBool(QStringLiteral("LAN"), QStringLiteral("ChangeID"), false));
  EXPECT_EQ(QFile::permissions(Ini()), ownerOnly);

  // Read back as it was typed.
  FFrm.reset();
  TPushServerSettingFrm &again = Make();
  EXPECT_EQ(Find<QLineEdit>(&again, "edProxyPassw")->text(), QStringLiteral("Pa55w0rd"));
  EXPECT_EQ(again.ServerAddress(), url);
  EXPECT_EQ(again.ServerList(), QStringList{url});
  // The saved server is shown with the password hidden.
  ASSERT_EQ(Find<QListWidget>(&again, "lbServerList")->count(), 1);
  EXPECT_EQ(Find<QListWidget>(&again, "lbServerList")->item(0)->text(), QStringLiteral("http://proxyuser:***@10.1.1.1:3128/10.1.1.2:8099"));
}

TEST_F(PushServerDialog, StartsPollsAndStopsTheLocalServer) {
  LinkServerProgram();
  TIniFile(Ini()).WriteInteger(QStringLiteral("PUSH"), QStringLiteral("CloseIfNotRespondingLater"), 10);
  TPushServerSettingFrm &f = Make(LocalOS());
  EXPECT_EQ(f.KillIfNotRespondingLater(), 10000);
  TDeviceConf &conf = FPushList->Conf;
  TDeviceGrid &grid = FPushList->Grid;
  const int &listsRead = FListsRead;
  Find<QSpinBox>(&f, "sePollInterval")->setValue(1000);

  const int port = serverrun::FreePort();
  const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
  ASSERT_EQ(f.Run(url), 1);
  EXPECT_EQ(f.StartTag(), 1);
  EXPECT_EQ(f.StartCaption(), QStringLiteral("Отключиться от сервера"));
  EXPECT_TRUE(f.GXServerDie());
  const qint64 pid = f.ServerPid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(f.OS().ProcessAlive(pid));
  EXPECT_EQ(f.Params(), QStringLiteral("+tray +form +die [pl=http,ip=127.0.0.1,pt=%1,ss=r]").arg(port));
  EXPECT_TRUE(FLog.contains(QStringLiteral("1@Запуск локального GXServer")));
  EXPECT_TRUE(FLog.contains(QStringLiteral("1@Программный модуль GXServer успешно запущен")));
  EXPECT_TRUE(FLog.contains(QStringLiteral("1@Соединение с GXServer (%1) устанавливается").arg(url)));
  EXPECT_FALSE(Find<TIPMaskEdit>(&f, "meIPAddress")->isEnabled());
  ASSERT_TRUE(WaitFor([] { return true; }, 10));
  ASSERT_TRUE(WaitFor([&] { return gxtest::CanConnect(port); }, 20000));

  // A push terminal reports to it; the poll finds the server and its list.
  pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, "PUSHGUI01");
  s.Port = port;
  s.DeviceID = "7";
  s.DeviceName = "VeskGX-F22"; // the server lists it as an F22
  FTerminals.push_back(std::make_unique<pushemu::TPushTerminalEmulator>(s));
  FTerminals.back()->Start(50);
  ASSERT_TRUE(WaitFor([&] { return f.PushServerState() == TPushServerState::Reachable; }, 20000));
  EXPECT_TRUE(FLog.contains(QStringLiteral("1@GXServer подключен")));
  int row = 0;
  ASSERT_TRUE(WaitFor([&] {
    if (conf.FindDeviceByID(7, row)) return true;
    f.RefreshDeviceList();
    return false;
  }, 30000));
  EXPECT_GT(listsRead, 0);
  EXPECT_EQ(grid.Object(row)->Protocol(), tpPush);

  // Disconnecting stops the server this window started, after the question.
  Expect(true);
  EXPECT_EQ(f.Run(url), 0);
  ASSERT_FALSE(FAsked.isEmpty());
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Завершить работу сервера?"));
  EXPECT_EQ(FAsked.last().Caption, QStringLiteral("Подключение через Web"));
  EXPECT_TRUE(WaitFor([&] { return !f.OS().ProcessAlive(pid); }, 15000));
  EXPECT_FALSE(f.GXServerDie());
  EXPECT_EQ(f.StartTag(), 0);
  EXPECT_EQ(f.StartCaption(), QStringLiteral("Подключиться к серверу"));
  EXPECT_EQ(f.PushServerState(), TPushServerState::Unreachable);
  EXPECT_TRUE(FActions.contains(qMakePair(0, int(TPushTerminalStatus::Lost))));
  EXPECT_TRUE(FLog.contains(QStringLiteral("1@Соединение с GXServer (%1) прервано").arg(url)));
  EXPECT_TRUE(Find<TIPMaskEdit>(&f, "meIPAddress")->isEnabled());
}

TEST_F(PushServerDialog, StopEndsOnlyTheServerItStarted) {
  LinkServerProgram();
  // A server that does not end when asked (no "+die"): the window ends it by its id after the grace
  // time.
  TIniFile ini(Ini());
  ini.WriteString(QStringLiteral("PUSH"), QStringLiteral("Params"), QStringLiteral("-tray -form [pl=%s,ip=%s,pt=%s,ss=r]"));
  ini.WriteInteger(QStringLiteral("PUSH"), QStringLiteral("CloseIfNotRespondingLater"), 1);
  // Another device server of the same name that this window did not start.
  QTemporaryDir otherHome;
  int otherPort = 0;
  ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServer(FForeign, otherPort, QStringLiteral(GXSERVER_BIN), otherHome.path()));
  const qint64 foreign = FForeign->processId();

  TPushServerSettingFrm &f = Make(LocalOS());
  f.Session().StartWaitMs = 0;
  // Far above what a request to the server on a loaded machine needs.
  f.SetRequestTimeoutMs(20000);
  const int port = serverrun::FreePort();
  const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
  ASSERT_EQ(f.Run(url), 1);
  const qint64 own = f.ServerPid();
  ASSERT_GT(own, 0);
  ASSERT_NE(own, foreign);
  ASSERT_TRUE(WaitFor([&] { return gxtest::CanConnect(port); }, 20000));

  Expect(true); // "Завершить работу сервера?"
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(f.Run(url), 0);
  EXPECT_LT(t.elapsed(), 1000 + f.Session().KillWaitMs + f.RequestTimeoutMs() + 20000);
  EXPECT_FALSE(f.OS().ProcessAlive(own));
  EXPECT_EQ(FForeign->state(), QProcess::Running);
  EXPECT_TRUE(TPushServerOS::System().ProcessAlive(foreign));
  for (const QString &line : FLog) EXPECT_FALSE(line.startsWith(QStringLiteral("2@"))) << line.toStdString();
}

TEST_F(PushServerDialog, StopThatFailsEndsInTimeAndSaysSo) {
  // The program file is there; the process start and kill are the test's: the kill never works.
  QFile program(Exe() + QStringLiteral("gxserver"));
  ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  program.write("#!/bin/sh\nexit 0\n");
  program.close();
  program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  TIniFile(Ini()).WriteInteger(QStringLiteral("PUSH"), QStringLiteral("CloseIfNotRespondingLater"), 1);
  TPushServerOS os = TPushServerOS::System();
  os.LocalIPList = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
  os.ProcessCount = [](const QString &) { return 0; };
  os.StartProcess = [](const QString &, const QStringList &, const QString &, qint64 &vPid) {
    vPid = 4194000;
    return true;
  };
  os.ProcessAlive = [](qint64 aPid) { return aPid == 4194000; };
  os.KillProcess = [this](qint64 aPid) {
    FKills << aPid;
    return false;
  };
  TPushServerSettingFrm &f = Make(os);
  f.Session().StartWaitMs = 0;
  f.Session().KillWaitMs = 300;
  const QString url = QStringLiteral("http://127.0.0.1:%1").arg(serverrun::FreePort());
  ASSERT_EQ(f.Run(url), 1);

  Expect(true); // "Завершить работу сервера?"
  Expect(true); // the failure
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(f.Run(url), 0);
  EXPECT_LT(t.elapsed(), 1000 + 300 + 20000);
  EXPECT_EQ(FKills, QList<qint64>{4194000});
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Подключение через Web"));
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Не удалось завершить работу GXServer (процесс 4194000)."));
  EXPECT_TRUE(FLog.contains(QStringLiteral("2@Не удалось завершить работу GXServer (процесс 4194000).")));
  // The window's end does not try again.
  FFrm.reset();
  EXPECT_EQ(FKills, QList<qint64>{4194000});
}

// With "Запускать при старте" on, a device server of this machine that ran before the window did is
// not the window's: neither a disconnection nor the window's end asks about it, tells it to end or
// kills it, and the watchdog starts no second one beside it.
TEST_F(PushServerDialog, RunStartupLeavesALocalServerItDidNotStart) {
  LinkServerProgram();
  TIniFile ini(Ini());
  ini.WriteBool(QStringLiteral("PUSH"), QStringLiteral("RunStartup"), true);
  ini.WriteInteger(QStringLiteral("PUSH"), QStringLiteral("CloseIfNotRespondingLater"), 1);
  // The user's server, one that ends when told to.
  QTemporaryDir otherHome;
  int otherPort = 0;
  ASSERT_NO_FATAL_FAILURE(
      gxtest::StartGXServer(FForeign, otherPort, QStringLiteral(GXSERVER_BIN), otherHome.path(), {QStringLiteral("+die")}));
  TRecordingRelay relay(otherPort);
  TPushServerOS os = LocalOS();
  os.ProcessCount = [this](const QString &) { return FForeign->state() == QProcess::Running ? 1 : 0; };
  os.StartProcess = [this](const QString &, const QStringList &, const QString &, qint64 &) {
    ++FStarts;
    return false;
  };
  os.KillProcess = [this](qint64 aPid) {
    FKills << aPid;
    return false;
  };
  TPushServerSettingFrm &f = Make(os);
  f.Session().StartWaitMs = 0;
  f.Session().KillWaitMs = 300;
  f.SetRequestTimeoutMs(20000);
  Find<QSpinBox>(&f, "sePollInterval")->setValue(1000);
  ASSERT_TRUE(f.GXServerDie());
  ASSERT_TRUE(f.Session().Watchdog()->isActive());
  const QString url = QStringLiteral("http://127.0.0.1:%1").arg(relay.Port());
  // Connected, watched, disconnected twice; then the window goes while connected.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(f.Run(url), 1);
    ASSERT_TRUE(WaitFor([&] { return f.PushServerState() == TPushServerState::Reachable; }, 20000));
    f.Session().WatchdogTick();
    if (round < 2) {
      ASSERT_EQ(f.Run(url), 0);
    }
  }
  EXPECT_EQ(f.ServerPid(), 0);
  FFrm.reset();
  for (const TqvkDialogRequest &r : FAsked) ADD_FAILURE() << r.Text.toStdString();
  EXPECT_EQ(FKills, QList<qint64>());
  EXPECT_EQ(FStarts, 0);
  EXPECT_FALSE(relay.Sent().contains("CommandID=53")) << relay.Sent().toStdString();
  EXPECT_TRUE(relay.Sent().contains("receive")) << "the window never reached the server";
  EXPECT_EQ(FForeign->state(), QProcess::Running);
}

TEST_F(PushServerDialog, RequestsAreBoundedAndTheWindowKeepsWorking) {
  // A server that takes the connection and never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  TPushServerSettingFrm &f = Make();
  SetAddress(f, QStringLiteral("127.0.0.1"), QString::number(ntohs(a.sin_port)));
  f.SetRequestTimeoutMs(500);
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
  tick.start(50);
  QElapsedTimer t;
  t.start();
  QString reply;
  EXPECT_FALSE(f.sendCommand(QStringLiteral("CommandID=4096"), reply));
  // The request ends on its own time-out, not the transport's 90 s (the bound leaves room for a loaded
  // machine; the exact time-out is the transport's own tests' business).
  EXPECT_LT(t.elapsed(), 20000);
  EXPECT_GT(ticks, 0); // the window's timers ran meanwhile
  ::close(fd);
}

TEST_F(PushServerDialog, SettingsWithoutAnAddressListNoServer) {
  ASSERT_TRUE(TIniFile(Ini()).WriteBool(QStringLiteral("LAN"), QStringLiteral("ChangeID"), false));
  TPushServerSettingFrm &f = Make();
  EXPECT_TRUE(f.ServerList().isEmpty());
  EXPECT_FALSE(TIniFile(Ini()).ValueExists(QStringLiteral("PUSH"), QStringLiteral("SrvList")));
  EXPECT_EQ(f.ServerAddress(), QStringLiteral("http://:8099"));
  EXPECT_EQ(TIniFile(Ini()).ReadInteger(QStringLiteral("PUSH"), QStringLiteral("CloseIfNotRespondingLater"), -5), 0);
  // A stored address is shown and listed.
  FFrm.reset();
  TIniFile(Ini()).WriteString(QStringLiteral("PUSH"), QStringLiteral("Addres"), QStringLiteral("https://10.0.0.5:443"));
  TPushServerSettingFrm &g = Make();
  EXPECT_TRUE(Find<TqvkCheckBox>(&g, "chbUseHTTPSProt")->isChecked());
  EXPECT_EQ(Find<TIPMaskEdit>(&g, "meIPAddress")->IPText(), QStringLiteral("10.0.0.5"));
  EXPECT_EQ(Find<TPortEdit>(&g, "edPort")->text(), QStringLiteral("443"));
  EXPECT_EQ(g.ServerList(), QStringList{QStringLiteral("https://10.0.0.5:443")});
  EXPECT_EQ(g.CheckServerList(QStringLiteral("https://10.0.0.5:443")), 1);
  EXPECT_EQ(g.CheckServerList(QStringLiteral("http://10.0.0.5:443")), 0);
}

TEST_F(PushServerDialog, MainWindowShowsThePushListWithLostMarks) {
  TMainForm *f = Start();
  ASSERT_TRUE(QFile::link(QStringLiteral(GXSERVER_BIN), f->ExePath() + QStringLiteral("gxserver")));
  TPushServerSettingFrm *s = f->PushServerSettings();
  s->OS().LocalIPList = LocalOS().LocalIPList;
  s->OS().ProcessCount = LocalOS().ProcessCount;
  s->Session().StartWaitMs = 0;
  Find<QSpinBox>(s, "sePollInterval")->setValue(1000);
  f->SetActivePanel(1);

  const int port = serverrun::FreePort();
  const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
  s->SetServerAddress(url);
  s->PressStart();
  ASSERT_EQ(s->StartTag(), 1);
  ASSERT_TRUE(WaitFor([&] { return gxtest::CanConnect(port); }, 20000));
  for (const char *id : {"7", "8"}) {
    pushemu::TPushTerminalSettings t = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, std::string("PUSHLIST0") + id);
    t.Port = port;
    t.DeviceID = id;
    t.DeviceName = "VeskGX-F22";
    FTerminals.push_back(std::make_unique<pushemu::TPushTerminalEmulator>(t));
    FTerminals.back()->Start(50);
  }
  TDeviceGrid *grid = f->DevicePushGrid();
  int row7 = 0, row8 = 0;
  ASSERT_TRUE(WaitFor([&] {
    if (f->DevicePushConf()->FindDeviceByID(7, row7) && f->DevicePushConf()->FindDeviceByID(8, row8)) return true;
    s->RefreshDeviceList();
    return false;
  }, 30000));
  // The server's log lines reach the window's log.
  EXPECT_TRUE(f->TextInfo()->toPlainText().contains(QStringLiteral("GXServer подключен")));

  // Another utility takes terminal 8 for itself: this one marks it lost.
  const int token8 = grid->Object(row8)->Token();
  TBIOAPIPushClient other(QStringLiteral("GXprog"), QStringLiteral("127.0.0.1:%1").arg(port), QString());
  auto otherSession = std::make_shared<TPushSessionState>();
  otherSession->SetSessionID(other.SessionID());
  auto theirs = std::make_unique<TZKDeviceF22>(tpPush);
  theirs->SetClock(TqvkClock::System());
  theirs->SetDeviceID(8);
  theirs->SetToken(token8);
  theirs->SetPushSession(otherSession);
  theirs->SetServerAddress(QStringLiteral("127.0.0.1:%1").arg(port));
  const bool connected = theirs->Connect(false, true);
  ASSERT_TRUE(connected);
  theirs->SetExclusiveAccess(true);
  ASSERT_TRUE(WaitFor([&] {
    return f->DevicePushConf()->FindDeviceByID(8, row8) && grid->Object(row8)->IsLost();
  }, 20000));
  ASSERT_TRUE(f->DevicePushConf()->FindDeviceByID(7, row7));
  EXPECT_FALSE(grid->Object(row7)->IsLost());
  EXPECT_TRUE(FLog.isEmpty()); // the window's log got the lines, not the test's
  Screenshot(f, QStringLiteral("gxprog_device_server_push_list.png"));
  s->show();
  ASSERT_TRUE(WaitFor([s] { return s->isVisible(); }));
  Screenshot(s, QStringLiteral("gxprog_device_server_settings.png"));
  s->hide();
  theirs.reset();

  // Disconnected: the server this window started ends, every push device is lost.
  const qint64 pid = s->ServerPid();
  Expect(true); // "Завершить работу сервера?"
  s->PressStart();
  EXPECT_EQ(s->StartTag(), 0);
  EXPECT_TRUE(WaitFor([&] { return !s->OS().ProcessAlive(pid); }, 15000));
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Object(r)) EXPECT_TRUE(grid->Object(r)->IsLost()) << r;
}

// A terminal the server registers after the push list was loaded is announced and listed by
// itself; one the list lacks all the same (here its row taken out) shows up again after "Обновить
// список приборов" (offered on the push panel while the server is reachable).
TEST_F(PushServerDialog, RefreshingTheListShowsWhatTheServerLists) {
  TMainForm *f = Start();
  ASSERT_TRUE(QFile::link(QStringLiteral(GXSERVER_BIN), f->ExePath() + QStringLiteral("gxserver")));
  TPushServerSettingFrm *s = f->PushServerSettings();
  s->OS().LocalIPList = LocalOS().LocalIPList;
  s->OS().ProcessCount = LocalOS().ProcessCount;
  s->Session().StartWaitMs = 0;
  Find<QSpinBox>(s, "sePollInterval")->setValue(1000);
  f->SetActivePanel(1);
  const int port = serverrun::FreePort();
  s->SetServerAddress(QStringLiteral("http://127.0.0.1:%1").arg(port));
  s->PressStart();
  ASSERT_EQ(s->StartTag(), 1);
  ASSERT_TRUE(WaitFor([&] { return gxtest::CanConnect(port); }, 20000));
  const auto terminal = [&](const char *aID) {
    pushemu::TPushTerminalSettings t =
        pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, std::string("REFRESH0") + aID);
    t.Port = port;
    t.DeviceID = aID;
    t.DeviceName = "VeskGX-F22";
    FTerminals.push_back(std::make_unique<pushemu::TPushTerminalEmulator>(t));
    FTerminals.back()->Start(50);
  };
  TBIOAPIPushClient probe(QStringLiteral("GXprog"), QStringLiteral("127.0.0.1:%1").arg(port), QString());
  const auto listed = [&](const char *aID) {
    return probe.Receive(QStringLiteral("CommandID=4096")).contains(QStringLiteral("\"ID\":") + QLatin1String(aID));
  };
  terminal("7");
  ASSERT_TRUE(WaitFor([&] { return listed("7") && s->PushServerState() == TPushServerState::Reachable; }, 20000));
  ASSERT_TRUE(s->RefreshDeviceList());
  int row = 0;
  ASSERT_TRUE(WaitFor([&] { return f->DevicePushConf()->FindDeviceByID(7, row) && s->Session().QueuedEvents() == 0; }, 20000));
  // Terminal 8 comes later: the server announces it, the window lists it.
  terminal("8");
  ASSERT_TRUE(WaitFor([&] { return listed("8"); }, 20000));
  ASSERT_TRUE(WaitFor([&] { return f->DevicePushConf()->FindDeviceByID(8, row) && s->Session().QueuedEvents() == 0; }, 20000));
  f->DevicePushGrid()->RemoveRow(row);
  ASSERT_FALSE(f->DevicePushConf()->FindDeviceByID(8, row));
  RightClick(f->sgDeviceListPush(), QPoint(20, 10));
  QAction *refresh = Find<QAction>(f, "miRefreshDeviceList");
  ASSERT_TRUE(refresh->isVisible());
  ASSERT_TRUE(refresh->isEnabled());
  ClickMenuItem(f->pmDevices(), refresh);
  EXPECT_TRUE(WaitFor([&] { return f->DevicePushConf()->FindDeviceByID(8, row); }, 60000));
  EXPECT_TRUE(f->DevicePushConf()->FindDeviceByID(7, row));
  EXPECT_EQ(f->DevicePushGrid()->RowCount(), 3);

  const qint64 pid = s->ServerPid();
  Expect(true); // "Завершить работу сервера?"
  s->PressStart();
  EXPECT_TRUE(WaitFor([&] { return !s->OS().ProcessAlive(pid); }, 15000));
}

TEST(SecretStore, DesktopStoreOrOwnerOnlyFileReadBackTransparently) {
  QTemporaryDir dir;
  const QString ini = dir.path() + QStringLiteral("/GXProg.ini");
  const QString key = QStringLiteral("http://tester@10.9.9.9:3128/10.9.9.8:8099 ") + dir.path();
  TGXProgSettings settings(ini);
  settings.Keychain.TimeoutMs = 2000;
  TSecretStore store(QStringLiteral("GXProg-test"), settings, QStringLiteral("SECRETS"));
  ASSERT_TRUE(store.Write(key, QStringLiteral("s3cret")));
  const bool inFile = !TIniFile(ini).ReadString(QStringLiteral("SECRETS"), TSecretStore::FileKey(key), QString()).isEmpty();
  // Either the desktop's secret store took it (no copy in the file) or the file, readable by its
  // owner only, holds it.
  EXPECT_EQ(inFile, !store.KeychainEnabled());
  if (inFile) EXPECT_EQ(QFile::permissions(ini) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  EXPECT_EQ(store.Read(key), QStringLiteral("s3cret"));
  store.Remove(key);
  EXPECT_EQ(store.Read(key), QString());
}

TEST_F(PushServerDialog, DispatcherTakesOneEventPerTick) {
  TPushServerSettingFrm &f = Make();
  TDeviceConf &conf = FPushList->Conf;
  TDeviceGrid &grid = FPushList->Grid;
  const int &listsRead = FListsRead;
  const QString entry = QStringLiteral(
      "{\"Count\":1,\"Device0\":{\"Token\":77,\"ID\":5,\"DriverClass\":\"F22\",\"DateAddons\":\"2026-12-14 10:00:00\","
      "\"IPAddr\":\"10.0.0.5\",\"Status\":251,\"Alias\":\"Вход\"}}");
  TPushServerSession &session = f.Session();
  // No positive command: dropped without a word.
  session.Queue(TPushServerEvent{0, 77, QStringLiteral("251"), entry});
  session.Queue(TPushServerEvent{-4, 77, QStringLiteral("251"), entry});
  for (int i = 0; i < 2; ++i) session.DispatchOne();
  EXPECT_TRUE(FLog.isEmpty()) << FLog.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(session.QueuedEvents(), 0);
  // A terminal back (its firmware build above the status) goes into the list; Data keeps its "=".
  session.Queue(TPushServerEvent{31, 77, QString::number((3 << 16) + 251), entry});
  session.Queue(TPushServerEvent{31, 77, QStringLiteral("250"), QString()});
  session.Queue(TPushServerEvent{3000, 0, QStringLiteral("Привет"), QStringLiteral("a=b")});
  session.DispatchOne();
  EXPECT_EQ(session.QueuedEvents(), 2);
  int row = 0;
  ASSERT_TRUE(conf.FindDeviceByToken(77, row));
  EXPECT_EQ(grid.Object(row)->Alias(), QStringLiteral("Вход"));
  EXPECT_EQ(listsRead, 1);
  session.DispatchOne();
  EXPECT_EQ(FActions, (QList<QPair<int, int>>{qMakePair(77, int(TPushTerminalStatus::Lost))}));
  session.DispatchOne();
  EXPECT_EQ(FLog, (QStringList{QStringLiteral("1@Обработка команды - 31"), QStringLiteral("1@Обработка команды - 31"),
                               QStringLiteral("1@Потеряна связь с прибором: Вход"), QStringLiteral("1@Сообщение: Привет")}));
  // While paused nothing is taken.
  session.Queue(TPushServerEvent{3000, 0, QStringLiteral("x"), QString()});
  f.SetPause(true);
  EXPECT_FALSE(session.DispatchOne());
  EXPECT_EQ(session.QueuedEvents(), 1);
  // The device list is asked for only while the server is reachable.
  EXPECT_FALSE(f.RefreshDeviceList());
}

// The poll tells the server's state after every answer until the dispatcher has taken it; lines
// held back meanwhile (an operation on the device holds the dispatcher) tell the same state again.
// Only a change is announced and acted on: the push list is not let go or asked for again.
TEST_F(PushServerDialog, ServerStateIsAnnouncedOnlyWhenItChanges) {
  TPushServerSettingFrm &f = Make();
  using S = TPushServerState;
  for (const S state : {S::Unreachable, S::Unreachable, S::Reachable, S::Reachable, S::Reachable, S::Unreachable, S::Unreachable})
    f.Session().Queue(state);
  for (int i = 0; i < 7; ++i) f.Session().DispatchOne();
  EXPECT_EQ(f.Session().QueuedEvents(), 0);
  EXPECT_EQ(f.PushServerState(), S::Unreachable);
  EXPECT_EQ(FLog, (QStringList{QStringLiteral("1@Обработка команды - 311"), QStringLiteral("1@GXServer отключен"),
                               QStringLiteral("1@Обработка команды - 311"), QStringLiteral("1@GXServer подключен"),
                               QStringLiteral("1@Обработка команды - 311"), QStringLiteral("1@GXServer отключен")}))
      << FLog.join(QLatin1Char('|')).toStdString();
  const int lost = int(TPushTerminalStatus::Lost);
  EXPECT_EQ(FActions, (QList<QPair<int, int>>{qMakePair(0, lost), qMakePair(0, lost)}));
}

TEST_F(PushServerDialog, SavedServersPage) {
  TPushServerSettingFrm &f = Make();
  f.SaveServerIntoList(QStringLiteral("http://10.0.0.5:8099"));
  f.SaveServerIntoList(QStringLiteral("https://10.0.0.6:443"));
  f.SaveServerIntoList(QStringLiteral("http://10.0.0.5:8099")); // once only
  EXPECT_EQ(StoredServers(Ini()), (QStringList{QStringLiteral("http://10.0.0.5:8099"), QStringLiteral("https://10.0.0.6:443")}));
  // The first saved server became the address; the key is written only when missing.
  EXPECT_EQ(TIniFile(Ini()).ReadString(QStringLiteral("PUSH"), QStringLiteral("Addres"), QString()), QStringLiteral("http://10.0.0.5:8099"));
  f.show();
  Find<QTabWidget>(&f, "PageControl1")->setCurrentWidget(Find<QWidget>(&f, "tsList"));
  EXPECT_EQ(Find<TqvkButton>(&f, "btnSave")->text(), QStringLiteral("Выбрать"));
  Find<QListWidget>(&f, "lbServerList")->setCurrentRow(1);
  EXPECT_TRUE(Find<TqvkButton>(&f, "btnSave")->isEnabled());
  EXPECT_TRUE(Find<QAction>(&f, "miDelSrv")->isEnabled());
  Find<TqvkButton>(&f, "btnSave")->click();
  EXPECT_EQ(Find<QTabWidget>(&f, "PageControl1")->currentWidget(), Find<QWidget>(&f, "tsStart"));
  EXPECT_EQ(f.ServerAddress(), QStringLiteral("https://10.0.0.6:443"));
  EXPECT_TRUE(Find<TqvkCheckBox>(&f, "chbUseHTTPSProt")->isChecked());
  // Deleting asks; No keeps the entry.
  Find<QTabWidget>(&f, "PageControl1")->setCurrentWidget(Find<QWidget>(&f, "tsList"));
  Find<QListWidget>(&f, "lbServerList")->setCurrentRow(0);
  Expect(false);
  Find<QAction>(&f, "miDelSrv")->trigger();
  EXPECT_EQ(Find<QListWidget>(&f, "lbServerList")->count(), 2);
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Удалить сервер http://10.0.0.5:8099 из списка?"));
  EXPECT_EQ(FAsked.last().Caption, QStringLiteral("Список Web серверов"));
  Expect(true);
  Find<QAction>(&f, "miDelSrv")->trigger();
  EXPECT_EQ(StoredServers(Ini()), QStringList{QStringLiteral("https://10.0.0.6:443")});
  Expect(true);
  Find<QAction>(&f, "miClearSrvList")->trigger();
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Очистить список серверов?"));
  EXPECT_TRUE(StoredServers(Ini()).isEmpty());
  EXPECT_FALSE(Find<QListWidget>(&f, "lbServerList")->isEnabled());
  EXPECT_FALSE(Find<QAction>(&f, "miClearSrvList")->isEnabled());
  f.hide();
}

// A settings file that exists but takes no write (a read-only folder): the window shows what it
// holds - address, poll interval, the saved servers - and the file stays as it was.
TEST_F(PushServerDialog, AFileThatTakesNoWriteIsShownAsItHolds) {
  {
    TIniFile ini(Ini());
    ASSERT_TRUE(ini.WriteString(QStringLiteral("PUSH"), QStringLiteral("Addres"), QStringLiteral("http://10.1.2.3:8100")));
    ASSERT_TRUE(ini.WriteInteger(QStringLiteral("PUSH"), QStringLiteral("PollInterval"), 3500));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("PUSH"), QStringLiteral("SrvList"),
                                QString::fromLatin1(QByteArray("http://10.1.2.3:8100\r\nhttp://10.9.9.9:8099\r\n").toHex().toUpper())));
  }
  const auto bytes = [this] {
    QFile f(Ini());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray before = bytes();
  TReadOnlyFolder readOnly(FDir.path());
  if (!readOnly.Usable()) GTEST_SKIP() << "no folder can be made read-only here";
  // The grace time's key is missing: the window tries to add it, and the file does not take it.
  ASSERT_FALSE(TIniFile(Ini()).WriteInteger(QStringLiteral("PUSH"), QStringLiteral("CloseIfNotRespondingLater"), 0));
  TPushServerSettingFrm &f = Make();
  EXPECT_EQ(Find<TIPMaskEdit>(&f, "meIPAddress")->IPText(), QStringLiteral("10.1.2.3"));
  EXPECT_EQ(Find<TPortEdit>(&f, "edPort")->text(), QStringLiteral("8100"));
  EXPECT_EQ(Find<QSpinBox>(&f, "sePollInterval")->value(), 3500);
  auto *list = Find<QListWidget>(&f, "lbServerList");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("http://10.1.2.3:8100"));
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("http://10.9.9.9:8099"));
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  Screenshot(&f, QStringLiteral("gxprog_device_server_settings_read_only.png"));
  f.hide();
  EXPECT_EQ(bytes(), before);
}

// A server address that answers no ping: the window pings three times, then asks whether to try
// the connection anyway; No leaves it unconnected and says why in the log.
TEST_F(PushServerDialog, AServerThatAnswersNoPingIsTriedOnlyWhenAsked) {
  TPushServerOS os = LocalOS();
  const auto pings = std::make_shared<std::atomic<int>>(0);
  os.Ping = [pings](const QString &aHost, int) {
    if (aHost == QLatin1String("10.1.1.2")) ++*pings;
    return false;
  };
  TPushServerSettingFrm &f = Make(os);
  SetAddress(f, QStringLiteral("10.1.1.2"), QStringLiteral("8099"));
  f.show();
  Expect(false);
  Find<TqvkButton>(&f, "btnStart")->click();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked.last().Caption, QStringLiteral("Подключение через Web"));
  EXPECT_EQ(FAsked.last().Text,
            QStringLiteral("Команда PING не может проверить подключение к серверу по адресу 10.1.1.2, попробовать подключиться?"));
  EXPECT_EQ(pings->load(), 3);
  EXPECT_EQ(f.StartCaption(), QStringLiteral("Подключиться к серверу"));
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(FLog.join('\n').contains(QStringLiteral("Адрес сервера недоступен"))) << FLog.join('\n').toStdString();
  EXPECT_TRUE(FLog.join('\n').contains(QStringLiteral("Невозможно установить подключение к GXServer по адресу http://10.1.1.2:8099")))
      << FLog.join('\n').toStdString();
  f.hide();
}

// The saved servers' page: a double click chooses a server; the window's Save while that page is
// up chooses too; on the address page Save stores the address and closes the window.
TEST_F(PushServerDialog, ADoubleClickChoosesAServerAndSaveClosesTheWindow) {
  TPushServerSettingFrm &f = Make();
  f.SaveServerIntoList(QStringLiteral("http://10.0.0.5:8099"));
  f.SaveServerIntoList(QStringLiteral("https://10.0.0.6:443"));
  ASSERT_NO_FATAL_FAILURE(ShowSavedServer(f, 1));
  auto *pages = Find<QTabWidget>(&f, "PageControl1");
  auto *list = Find<QListWidget>(&f, "lbServerList");
  emit list->itemDoubleClicked(list->item(1));
  EXPECT_EQ(pages->currentWidget(), Find<QWidget>(&f, "tsStart"));
  EXPECT_EQ(f.ServerAddress(), QStringLiteral("https://10.0.0.6:443"));
  pages->setCurrentWidget(Find<QWidget>(&f, "tsList"));
  list->setCurrentRow(0);
  EXPECT_TRUE(f.Save());
  EXPECT_EQ(pages->currentWidget(), Find<QWidget>(&f, "tsStart"));
  EXPECT_EQ(f.ServerAddress(), QStringLiteral("http://10.0.0.5:8099"));
  EXPECT_TRUE(f.isVisible());
  SetAddress(f, QStringLiteral("10.0.0.7"), QStringLiteral("8100"));
  Find<TqvkButton>(&f, "btnSave")->click();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(TIniFile(Ini()).ReadString(QStringLiteral("PUSH"), QStringLiteral("Addres"), QString()),
            QStringLiteral("http://10.0.0.7:8100"));
  EXPECT_TRUE(FLog.join('\n').contains(QStringLiteral("Закрытие формы настройки web доступа"))) << FLog.join('\n').toStdString();
}

// Choosing another saved server while connected to one asks first: No leaves the connection and
// the address as they were; Yes disconnects and takes the chosen address.
TEST_F(PushServerDialog, ChoosingAnotherServerWhileConnectedAsksFirst) {
  TPushServerOS os = LocalOS();
  os.Ping = [](const QString &, int) { return true; };
  TPushServerSettingFrm &f = Make(os);
  const QString current = QStringLiteral("http://127.0.0.2:%1").arg(serverrun::FreePort());
  const QString other = QStringLiteral("http://127.0.0.3:%1").arg(serverrun::FreePort());
  f.SaveServerIntoList(current);
  f.SaveServerIntoList(other);
  ASSERT_EQ(f.Run(current), 1);
  ASSERT_TRUE(f.Receiving());
  ASSERT_NO_FATAL_FAILURE(ShowSavedServer(f, 1));
  auto *pages = Find<QTabWidget>(&f, "PageControl1");
  ASSERT_TRUE(Find<TqvkButton>(&f, "btnSave")->isEnabled());
  Expect(false);
  Find<TqvkButton>(&f, "btnSave")->click();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Список Web серверов"));
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Разорвать текущее подключение и выбрать сервер \"%1\"?").arg(other));
  EXPECT_TRUE(f.Receiving());
  EXPECT_EQ(f.StartTag(), 1);
  EXPECT_EQ(f.ServerAddress(), current);
  EXPECT_EQ(pages->currentWidget(), Find<QWidget>(&f, "tsList"));
  Expect(true);
  Find<TqvkButton>(&f, "btnSave")->click();
  EXPECT_EQ(FAsked.size(), 2);
  EXPECT_FALSE(f.Receiving());
  EXPECT_EQ(f.StartTag(), 0);
  EXPECT_EQ(f.ServerAddress(), other);
  EXPECT_EQ(pages->currentWidget(), Find<QWidget>(&f, "tsStart"));
  f.hide();
}
