// The session check of the client protocol: headers, the time window, the salt and the signature.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <ctime>

#include "codepage.h"
#include "gatrix_fixture.h"
#include "gatrixclient.h"
#include "qvkRFCDateTime.h"
#include "uGXHiddenCallback.h"
#include "uGXServerConstants.h"
#include "serverrun.h"

namespace {

// Describes one request to be signed. Left as it is, it passes the check, so a test changes only
// the field it is about.
struct TSigned {
  QString Agent = TGXServerConfig().ClientAgent;
  QString SaltConstant = TGXServerConfig().ClientSaltConstant;
  QString User = QStringLiteral("GXprog");
  QString Pass = QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
  // Shifts the request's date in seconds: positive is ahead of the clock, negative behind it.
  int OffsetSec = 0;
  QString Salt = QStringLiteral("123");
  bool LowerSess = false;
  // Empties the Date header only. The signature is still made over the real date.
  bool NoDate = false;
};

// Builds the headers as a client would, signing the user, the pass, the time and the salt
// constant. A changed field is signed too, so the signature itself stays consistent with the
// request.
std::unique_ptr<TqvkHTTPClientHeader> Signed(const TSigned &s) {
  // A TDateTime counts days, hence the division: 1800 s is 1800 / 86400, or 1/48 of a day.
  const TDateTime date = TqvkRFCDateTime::GMTTime() + double(s.OffsetSec) / 86400.0;
  int y, mo, d, h, mi, se, ms;
  DecodeDate(date, y, mo, d);
  DecodeTime(date, h, mi, se, ms);
  const int millis = DecimalToIntDef(s.Salt, 0);
  // The salt takes the place of the milliseconds, and the clock's own are dropped: 07:05:02.731
  // with salt 123 is signed as 07:05:02.123. A salt outside 0 to 999 does not fit there, so 0 is
  // signed instead.
  QString sess = TGatrixDomain::SessionHash(s.User, s.Pass, EncodeDateTime(y, mo, d, h, mi, se, millis >= 0 && millis < 1000 ? millis : 0),
                                            s.SaltConstant);
  if (s.LowerSess) sess = sess.toLower();
  return RequestHeader({{"User-Agent", s.Agent},
                        {"Date", s.NoDate ? QString() : TqvkRFCDateTime::DateTimeToRFC(date, 0, true)},
                        {"Salt", s.Salt},
                        {"User", s.User},
                        {"Pass", s.Pass},
                        {"Sess", sess}});
}

class GatrixSession : public GatrixFixture {
protected:
  TGatrixDomain &Domain() {
    // The domain is made on first use, so a test can still replace the configuration or move the
    // clock before it exists.
    if (!FDomain) FDomain = std::make_unique<TGatrixDomain>(FWorkers, Context());
    return *FDomain;
  }
  bool Check(const TSigned &s) {
    int index;
    TGatrixClientPtr client;
    // The header made by Signed is a temporary that lives until the end of this statement, long
    // enough for the call. Index and client are dropped, as only the verdict is wanted here.
    return Domain().CheckSession(Signed(s).get(), index, client);
  }
  void TearDown() override {
    // The domain was built on the fixture's workers and context, so it has to go before the base
    // class takes those down.
    FDomain.reset();
    GatrixFixture::TearDown();
  }
  std::unique_ptr<TGatrixDomain> FDomain;
};

} // namespace

// Signs the same request with the server's code and with the test client's separate code, and
// expects the same text from both.
TEST_F(GatrixSession, SignatureMatchesTheClientTool) {
  const TDateTime t = EncodeDateTime(2024, 3, 9, 7, 5, 2, 0);
  const QString user = QStringLiteral("Иван");
  const QString pass = QStringLiteral("ABC");
  std::tm utc{};
  // std::tm counts years from 1900 and months from 0, so 124 and 2 stand for March 2024.
  utc.tm_year = 124;
  utc.tm_mon = 2;
  utc.tm_mday = 9;
  utc.tm_hour = 7;
  utc.tm_min = 5;
  utc.tm_sec = 2;
  // The test client signs bytes, so the Cyrillic name is first converted to the ANSI code page.
  // The server's function takes the QString as it is.
  const std::string expected = TGatrixTestClient::SessionHash(CodePage::StringToAnsi(user).toStdString(), "ABC", utc, 45,
                                                              "Gx7#Pz2!Qr");
  // The salt 45 goes in as 45 ms, that is 45 / 86400000 of a day, while the test client takes it
  // as an argument of its own.
  EXPECT_EQ(TGatrixDomain::SessionHash(user, pass, t + 45.0 / MSecsPerDay, "Gx7#Pz2!Qr").toStdString(), expected);
}

TEST_F(GatrixSession, Cases) {
  struct TCase {
    const char *Name;
    TSigned S;
    const char *Refusal; // nullptr: passes; "": refused without a log line
  };
  auto with = [](auto aChange) {
    TSigned s;
    aChange(s);
    return s;
  };
  // The time window is open at both ends: 1799 s passes and 1800 s is refused, ahead or behind.
  // Salts 0 and 999 are the ends of the accepted range, and text that is no number counts as 0.
  const TCase cases[] = {
      {"valid", TSigned(), nullptr},
      {"1799 s ahead", with([](TSigned &s) { s.OffsetSec = 1799; }), nullptr},
      {"1799 s behind", with([](TSigned &s) { s.OffsetSec = -1799; }), nullptr},
      {"1800 s ahead", with([](TSigned &s) { s.OffsetSec = 1800; }), "Ошибка временной зоны"},
      {"1800 s behind", with([](TSigned &s) { s.OffsetSec = -1800; }), "Ошибка временной зоны"},
      {"other agent", with([](TSigned &s) { s.Agent = "GXClient/1.1 (Gatrix)"; }), "Ложный клиент"},
      {"empty agent", with([](TSigned &s) { s.Agent.clear(); }), "Ложный клиент"},
      {"no date", with([](TSigned &s) { s.NoDate = true; }), "Ошибка временной зоны"},
      {"salt 0", with([](TSigned &s) { s.Salt = "0"; }), nullptr},
      {"salt 999", with([](TSigned &s) { s.Salt = "999"; }), nullptr},
      {"salt 1000", with([](TSigned &s) { s.Salt = "1000"; }), ""},
      {"salt -1", with([](TSigned &s) { s.Salt = "-1"; }), ""},
      {"salt not a number signs with 0", with([](TSigned &s) { s.Salt = "abc"; }), nullptr},
      {"lower-case hash", with([](TSigned &s) { s.LowerSess = true; }), "Неверный пользователь или пароль"},
      {"other salt constant", with([](TSigned &s) { s.SaltConstant = "Gx7#Pz2!Qs"; }), "Неверный пользователь или пароль"},
      {"cyrillic user", with([](TSigned &s) { s.User = QStringLiteral("Оператор"); }), nullptr},
  };
  for (const TCase &c : cases) {
    bool passed = false;
    const QString log = ClientLogOf([&] { passed = Check(c.S); });
    // Only a null Refusal means the session passes. An empty one is still a refusal, just one that
    // leaves no log line.
    EXPECT_EQ(passed, c.Refusal == nullptr) << c.Name;
    // The reason of a refusal is logged, once; a session that passes logs no refusal.
    const QString failure = QStringLiteral("ОШИБКА ПРОВЕРКИ СЕССИИ!!!");
    EXPECT_EQ(log.count(failure), c.Refusal && *c.Refusal ? 1 : 0) << c.Name << "\n" << log.toStdString();
    if (c.Refusal && *c.Refusal)
      EXPECT_TRUE(LogHasLineEnding(log, failure + "\t" + c.Refusal)) << c.Name << "\n" << log.toStdString();
  }
}

// A client's date is measured against the server's clock, not the system's: with the server's
// wall reading an hour ahead, a request dated by the system's clock is refused and one dated by
// the server's passes.
TEST_F(GatrixSession, TheDateIsMeasuredAgainstTheServerClock) {
  // 3600 * 1000 ms is one hour, twice the 1800 s window, so the two clocks cannot both be
  // accepted.
  ServerClock().StepWallMs(3600 * 1000);
  TSigned bySystem;
  EXPECT_FALSE(Check(bySystem));
  TSigned byServer;
  byServer.OffsetSec = 3600;
  EXPECT_TRUE(Check(byServer));
}

TEST_F(GatrixSession, SamePassIsOneSessionThatKeepsItsFirstName) {
  TSigned a;
  a.User = "GXprog";
  // The copy keeps the pass and changes only the name. Signed makes a valid signature for each, so
  // both checks succeed and the pass alone ties them to one session.
  TSigned b = a;
  b.User = "Core";
  int i1, i2;
  TGatrixClientPtr c1, c2;
  ASSERT_TRUE(Domain().CheckSession(Signed(a).get(), i1, c1));
  // Moves the clock between the checks, so that LastRequest can match Now() only if the second
  // check renewed it.
  FClock->AdvanceMs(5000);
  ASSERT_TRUE(Domain().CheckSession(Signed(b).get(), i2, c2));
  EXPECT_EQ(i1, i2);
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(c1->Name(), "GXprog");
  EXPECT_DOUBLE_EQ(c1->LastRequest(), Now());
  // One event after two checks: finding the session again adds nothing to its list.
  EXPECT_EQ(c1->EventList()->GetText(), "[{\"CommandID\":4099,\"DeviceID\":0,\"Result\":0}]");
}

TEST_F(GatrixSession, FailedChecksCreateNoSession) {
  TSigned s;
  s.LowerSess = true;
  EXPECT_FALSE(Check(s));
  EXPECT_EQ(Domain().ClientList()->Count(), 0);
}

TEST_F(GatrixSession, SettingsFromTheSettingsFile) {
  const QString file = GetSettingsFileName();
  QDir().mkpath(QFileInfo(file).absolutePath());
  ASSERT_TRUE(CodePage::WriteTextFile(
      file, "{\"Language\":\"x\",\"ClientAgent\":\"Core/2\",\"ClientSaltConstant\":\"0123456789\",\"TestPassword\":\"mango\","
            "\"ClientMaxWaitTime\":5000}\r\n"));
  // Must come before the first call of Domain(), which builds the domain from the configuration of
  // that moment.
  FConfig = TGXServerConfig::Load(file);
  EXPECT_EQ(Domain().ClientAgent(), "Core/2");
  EXPECT_EQ(Domain().ClientSaltConstant(), "0123456789");
  EXPECT_EQ(Domain().TestPassword(), "mango");
  EXPECT_EQ(Domain().ClientMaxWaitTime(), 5000);
  TSigned s;
  // A request with the default agent and salt constant is now refused, which shows that the loaded
  // values replace the defaults and are not accepted beside them.
  EXPECT_FALSE(Check(s));
  s.Agent = "Core/2";
  s.SaltConstant = "0123456789";
  EXPECT_TRUE(Check(s));
}

TEST_F(GatrixSession, DefaultsWithoutASettingsFile) {
  const QString file = FDir.path() + "/broken.cfg";
  // The text has no closing brace, an empty agent and a number in place of a password string. Load
  // must still return a usable configuration, with the defaults in these fields.
  ASSERT_TRUE(CodePage::WriteTextFile(file, "{\"ClientAgent\":\"\",\"TestPassword\":7"));
  FConfig = TGXServerConfig::Load(file);
  EXPECT_EQ(Domain().ClientAgent(), "GXClient/1.0 (Gatrix)");
  EXPECT_EQ(Domain().ClientSaltConstant(), "Gx7#Pz2!Qr");
  EXPECT_EQ(Domain().TestPassword(), "lumen");
  EXPECT_EQ(Domain().ClientMaxWaitTime(), TGXHiddenCallback::cDefaultMaxTimeout);
}

TEST_F(GatrixSession, IdleCheckRunsAtItsInterval) {
  // Idleness counts on the server clock's monotonic reading.
  TTestServerClock &clock = ServerClock();
  TSigned s;
  ASSERT_TRUE(Check(s));
  // This pointer keeps the client object alive on its own, so its state can be asked whatever the
  // list does.
  TGatrixClientPtr c = Domain().ClientList()->GetClient(0);
  clock.AdvanceMs(301000);
  // The disconnector runs its pass within a few of its 10 ms steps; a bounded wait for it.
  serverrun::WaitUntil([&] { return !c->Connected(); }, 5000, 10);
  Domain().CheckClients();
  EXPECT_FALSE(c->Connected());
  // Going idle takes two stages: after 301 s the client is disconnected but still listed, and a
  // pass after another 15 s removes it.
  EXPECT_EQ(Domain().ClientList()->Count(), 1);
  clock.AdvanceMs(15000);
  // The result of the wait is not used. If the time runs out, the expectation that follows fails.
  serverrun::WaitUntil([&] { return Domain().ClientList()->Count() == 0; }, 5000, 10);
  EXPECT_EQ(Domain().ClientList()->Count(), 0);
}
