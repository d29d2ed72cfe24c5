/*
 * Drives an emulated push terminal against a scripted HTTP responder and checks both sides of the
 * exchange: the exact requests the terminal sends and the state it keeps afterwards. A test builds
 * a rig, queues server replies per path, lets the emulator shake hands, poll or upload, and then
 * reads the recorded requests back in order. Commands reach the terminal as the body of a poll
 * reply, and their results leave in a later POST. Replies must be queued before the call that
 * fetches them. Many tests are tables of cases with a fresh rig for each case, so no state leaks
 * from one case to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "pushemulator.h"
#include "scripted_responder.h"
#include "serverrun.h"

using namespace pushemu;

namespace {

constexpr const char* kCmd = "/iclock/devicecmd";
constexpr const char* kGet = "/iclock/getrequest";
// This path carries the handshake GET as well as the upload POSTs, so RequestsTo(kData) returns
// both kinds and a test that shook hands finds its uploads from index 1 on.
constexpr const char* kData = "/iclock/cdata";
constexpr const char* kQuery = "/iclock/querydata";

// One responder and one emulator that talks to it. Server is declared first because the emulator's
// settings need its port, and because members are destroyed in reverse order, so the emulator goes
// away while its server still exists.
struct TRig {
  TScriptedResponder Server;
  std::unique_ptr<TPushTerminalEmulator> Emu;

  // The emulator is created last, from finished settings: aTune runs after the port and timeout
  // are set, so it can override them, and before the constructor receives them. An empty function
  // is skipped, which lets table cases pass {} for "no tuning".
  explicit TRig(TTerminalKind aKind, const std::function<void(TPushTerminalSettings&)>& aTune = {}) {
    TPushTerminalSettings s = TPushTerminalSettings::For(aKind, "SN1");
    s.Port = Server.Port();
    s.TimeoutMs = 3000;
    if (aTune)
      aTune(s);
    Emu = std::make_unique<TPushTerminalEmulator>(s);
  }
  // One poll that brings aBody; returns the body of the command-reply POST ("" when none).
  std::string PollWith(const std::string& aBody) {
    // The reply has to be queued before Poll() asks for it. Each call queues one reply and makes
    // one poll, so the two stay in step across repeated calls.
    Server.Enqueue(kGet, aBody);
    // The count before the poll tells a new POST from one left by an earlier poll; without it a
    // silent poll would return the previous reply again.
    const size_t before = Server.RequestsTo(kCmd).size();
    // EXPECT is used because an ASSERT macro returns without a value and cannot compile in a
    // function that returns a string.
    EXPECT_GE(Emu->Poll(), 0);
    auto posts = Server.RequestsTo(kCmd);
    return posts.size() > before ? posts.back().Body : "";
  }
};

// Splits on '\n' and drops the terminator: "a\nb\n" gives two lines, not a third empty one, while
// "a\n\nb" keeps the empty line in the middle. An empty body gives no lines, and a '\r' stays at
// the end of its line.
std::vector<std::string> Lines(const std::string& aBody) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < aBody.size()) {
    size_t end = aBody.find('\n', pos);
    out.push_back(aBody.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    // With no further '\n' the position jumps to the end of the body, which ends the loop; npos +
    // 1 would wrap to 0 and start over.
    pos = end == std::string::npos ? aBody.size() : end + 1;
  }
  return out;
}

// Fills the terminal with the records that the query tests expect word for word: two users, one
// template for user 1 and one attendance record at 10:41:21 on 2024-07-28. Changing a value here
// changes the expected upload bodies and counts there.
void AddSampleData(TPushTerminalEmulator& aEmu) {
  TPushUser u1;
  u1.Pin = "1";
  u1.Name = "Ann";
  aEmu.AddUser(u1);
  TPushUser u2;
  u2.Pin = "2";
  u2.Name = "Bob";
  aEmu.AddUser(u2);
  TPushTemplate fp;
  fp.Pin = "1";
  fp.Tmp = "QUJD";
  aEmu.AddTemplate(fp);
  TPushAttRecord rec;
  rec.Pin = "1";
  rec.Time = "2024-07-28 10:41:21";
  aEmu.AddAttLog(rec);
}

}  // namespace

TEST(PushEmuText, CommandBodiesFieldsAndCodes) {
  EXPECT_TRUE(ParseCommandBody("OK").empty());
  // A line break alone does not end a command; a new one starts where a line begins with "C:". The
  // second command therefore keeps "\nPin=2\tName=B" as a further record, while the line end
  // before the next "C:" is cut off.
  auto cmds = ParseCommandBody("C:1:INFO\r\nC:info8487:DATA UPDATE user Pin=1\nPin=2\tName=B\r\nC:x:CHECK");
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].Id, "1");
  EXPECT_EQ(cmds[0].Text, "INFO");
  EXPECT_EQ(cmds[1].Id, "info8487");
  EXPECT_EQ(cmds[1].Text, "DATA UPDATE user Pin=1\nPin=2\tName=B");
  EXPECT_EQ(cmds[2].Text, "CHECK");

  TFieldList f = ParseFields("PIN=1\tName=\tPri=14\r", '\t');
  // The field is stored as "PIN" and found as "pin": names are compared without regard to case.
  EXPECT_EQ(FieldValue(f, "pin"), "1");
  // Name is present with an empty value, which HasField tells apart from a field that is absent.
  EXPECT_TRUE(HasField(f, "Name"));
  // The first name is missing, so the lookup falls through to Pri; the '\r' that ended the record
  // is not part of the value.
  EXPECT_EQ(FieldValueAny(f, {"Privilege", "Pri"}), "14");

  // Every month counts as 31 days, so a year is 12 * 31 = 372 days, counted from 2000. Here 6333
  // days * 86400 + 42572 = 547213772, which is not a Unix time.
  EXPECT_EQ(VendorSeconds("2017-01-10 11:49:32"), 547213772);  // (17*372 + 9) days, 42572 s
  EXPECT_EQ(VendorSecondsToText(547213772), "2017-01-10 11:49:32");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Base64Encode("ABCDE"), "QUJDREU=");
  EXPECT_EQ(UrlEncode("Ver 2.0,1&x"), "Ver%202.0,1%26x");  // commas stay, as in real INFO lists
  int64_t t = 0;
  ASSERT_TRUE(ParseHttpDate("Fri, 03 Jul 2015 06:53:01 GMT", t));
  EXPECT_EQ(FormatHttpDate(t), "Fri, 03 Jul 2015 06:53:01 GMT");
}

// Checks the handshake request byte for byte, then what the terminal takes from replies of varying
// shape: either line ending, a missing blank after "FROM:", or a bare "OK" with no parameters at
// all.
TEST(PushEmuHandshake, AttendanceRequestAndLenientReply) {
  // The local clock is the server's Date plus TimeZone: whole hours inside (-12, 12), minutes beyond.
  const struct {
    const char* Reply;
    // Worked from the Date header of 06:53:01 GMT: 8 is hours and gives 14:53, 330 is minutes (5 h
    // 30 min) and gives 12:23, -300 is minutes and gives 01:53, and no TimeZone leaves 06:53.
    const char* ClockPrefix;
    const char* Delay;
  } cases[] = {
      {"GET OPTION FROM: SN1\nATTLOGStamp=None\nOPERLOGStamp=12345\nDelay=10\nTimeZone=8\nEncrypt=None",
       "2015-07-03 14:53", "10"},
      {"GET OPTIONS FROM: SN1\r\nDelay=2\r\nTimeZone=330\r\nResLogDay=18250", "2015-07-03 12:23", "2"},
      {"GET OPTION FROM:SN1\nTimeZone=-300", "2015-07-03 01:53", ""},
      {"OK", "2015-07-03 06:53", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reply);
    TRig rig(TTerminalKind::Att);
    rig.Server.Enqueue(kData, {200, c.Reply, {{"Date", "Fri, 03 Jul 2015 06:53:01 GMT"}}});
    ASSERT_TRUE(rig.Emu->Handshake());
    EXPECT_TRUE(rig.Emu->Connected());
    auto reqs = rig.Server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Target, "/iclock/cdata?SN=SN1&options=all&pushver=2.2.14&language=69");
    EXPECT_EQ(r.Header("User-Agent"), "iClock Proxy/1.09");
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(rig.Server.Port()));
    // A header that was not sent reads as "", so this says that the GET carries no Content-Length.
    EXPECT_EQ(r.Header("Content-Length"), "");
    // A parameter the reply did not contain also reads as "", as in the last two cases.
    EXPECT_EQ(rig.Emu->ServerParam("Delay"), c.Delay);
    // The first 16 characters end at the minute. The clock goes on running after the handshake, so
    // comparing seconds would make the result depend on timing.
    EXPECT_EQ(rig.Emu->Now().substr(0, 16), c.ClockPrefix);
  }
  // The stamps the server returned go back on the uploads; "None" means none (9999).
  TRig rig(TTerminalKind::Att);
  // Only the handshake reply is scripted; the two uploads after it rely on the responder's default
  // answer counting as an acknowledgement.
  rig.Server.Enqueue(kData, "GET OPTION FROM: SN1\nATTLOGStamp=None\nOPERLOGStamp=12345");
  ASSERT_TRUE(rig.Emu->Handshake());
  rig.Emu->AddAttLog({"1", "2024-07-28 01:25:24"});
  rig.Emu->AddOperLog({4, "14", "2015-07-30 10:22:34"});
  ASSERT_TRUE(rig.Emu->Upload());
  auto ups = rig.Server.RequestsTo(kData);
  // Index 0 is the handshake; one Upload() call then sends a separate POST per table, ATTLOG
  // before OPERLOG, each with its own stamp.
  ASSERT_EQ(ups.size(), 3u);
  EXPECT_EQ(ups[1].Target, "/iclock/cdata?SN=SN1&table=ATTLOG&Stamp=9999");
  EXPECT_EQ(ups[2].Target, "/iclock/cdata?SN=SN1&table=OPERLOG&Stamp=12345");
}

// Follows the three ways registration can go: a server that does not know the terminal yet, one
// that answers the first GET with the full registration, and one that refuses it. Only the first
// needs all three requests.
TEST(PushEmuHandshake, AccessControlRegistration) {
  // With "registry=ok" and the session data already in the first reply, the terminal skips both
  // the registry and the push request.
  const std::string registered =
      "registry=ok\r\nRegistryCode=R1\r\nServerVersion=0.1.1\r\nPushProtVer=3.0.1\r\nRequestDelay=2\r\n"
      "SessionID=S1\r\n";
  const struct {
    const char* Name;
    std::string CdataReply;
    int RegistryStatus;
    bool Ok;
    std::vector<std::string> Paths;
  } cases[] = {
      {"new", "OK", 200, true, {"GET /iclock/cdata", "POST /iclock/registry", "POST /iclock/push"}},
      {"registered", registered, 200, true, {"GET /iclock/cdata"}},
      {"refused", "OK", 406, false, {"GET /iclock/cdata", "POST /iclock/registry"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig(TTerminalKind::Acc);
    rig.Server.Enqueue(kData, c.CdataReply);
    // All three replies are queued in each case, whether or not they are fetched; the recorded
    // paths show how far the terminal went. A 406 here stops it before /iclock/push.
    rig.Server.Enqueue("/iclock/registry", {c.RegistryStatus, c.RegistryStatus == 200 ? "RegistryCode=R1" : "", {}});
    rig.Server.Enqueue("/iclock/push", "ServerVersion=0.1.1\r\nPushVersion=3.0.1\r\nSessionID=S1\r\nTimeoutSec=10\r\n");
    EXPECT_EQ(rig.Emu->Handshake(), c.Ok);
    EXPECT_EQ(rig.Emu->Connected(), c.Ok);
    EXPECT_EQ(rig.Server.Paths(), c.Paths);
    auto reqs = rig.Server.Requests();
    EXPECT_EQ(reqs[0].Target, "/iclock/cdata?SN=SN1&pushver=3.0.1&options=all&DeviceType=acc");
    EXPECT_EQ(reqs[0].Header("Accept"), "application/push");
    EXPECT_EQ(reqs[0].Header("Connection"), "starting");
    // The registered case makes a single request, so there is no registry body to look at and
    // reqs[1] would be out of range.
    if (reqs.size() > 1) {
      // rfind with position 0 can match only at the start, so a result of 0 means "begins with";
      // the rest of the option list is left open.
      EXPECT_EQ(reqs[1].Body.rfind("DeviceType=acc,~DeviceName=EMU-PUSH,", 0), 0u) << reqs[1].Body;
      EXPECT_EQ(reqs[1].Header("Content-Type"), "application/push;charset=UTF-8");
      EXPECT_EQ(reqs[1].Header("Content-Length"), std::to_string(reqs[1].Body.size()));
      EXPECT_EQ(reqs[1].Body.find('\n'), std::string::npos);
    }
    // A refused terminal has neither a registry code nor a session, so the checks on the token
    // below cannot apply.
    if (!c.Ok)
      continue;
    EXPECT_EQ(rig.Emu->RegistryCode(), "R1");
    EXPECT_EQ(rig.Emu->ServerParam("SessionID"), "S1");
    rig.Emu->Poll();
    auto polls = rig.Server.RequestsTo(kGet);
    ASSERT_EQ(polls.size(), 1u);
    // The token is the MD5 of registry code, serial number and session ID joined without
    // separators: "R1" + "SN1" + "S1".
    EXPECT_EQ(polls[0].Header("Cookie"), "token=" + Md5Hex("R1SN1S1"));
    // Unlike the attendance terminal, this kind does not put its figures on the first poll after a
    // handshake.
    EXPECT_FALSE(polls[0].HasQuery("INFO"));
  }
}

// One poll brings nine commands, good and bad mixed. A failing command gets its own code and does
// not stop those behind it, and all the answers return in one POST in the order of the commands.
TEST(PushEmuCommands, AttendanceBatchExecutedInOrder) {
  TRig rig(TTerminalKind::Att);
  // Command 2 declares Size=12 and its TMP has 12 characters, so it is stored; command 6 declares
  // 5 for the 4 characters of "QUJD" and fails with -9. Command 4 is an unknown command (-1002),
  // command 5 an unknown table (-1004).
  const std::string body = rig.PollWith(
      "C:1:DATA UPDATE USERINFO PIN=1\tName=Ann\tPri=14\tPasswd=7\tCard=[15CD5B07]\tExpires=1\r\n"
      "C:2:DATA UPDATE FINGERTMP PIN=1\tFID=6\tSize=12\tValid=3\tTMP=QUJDREVGR0hJ\n"
      "C:info3:INFO\n"
      "C:4:AC_STATUS#10AC_STATUS\n"
      "C:5:DATA QUERY USERINFO_ONLY\n"
      "C:6:DATA UPDATE FINGERTMP PIN=1\tFID=7\tSize=5\tValid=1\tTMP=QUJD\n"
      "C:7:SET OPTIONS IsSyncCloudServerTime=1,~ML=1\n"
      "C:8:CLEAR LOG\n"
      "C:9:AC_UNLOCK\t5");
  auto lines = Lines(body);
  // Stops the test before the fixed indexes and the iterator arithmetic below could run past the
  // end of a short reply.
  ASSERT_GE(lines.size(), 8u) << body;
  EXPECT_EQ(lines[0], "ID=1&Return=0&CMD=DATA");
  EXPECT_EQ(lines[1], "ID=2&Return=0&CMD=DATA");
  EXPECT_EQ(lines[2], "ID=info3&Return=0&CMD=INFO");
  // INFO's values follow its reply line; the next reply line comes after them.
  size_t next = 3;
  // The INFO block has no length of its own, so its end is found at the next line that starts with
  // "ID=".
  while (next < lines.size() && lines[next].rfind("ID=", 0) != 0)
    ++next;
  std::vector<std::string> info(lines.begin() + 3, lines.begin() + long(next));
  EXPECT_NE(std::find(info.begin(), info.end(), "~DeviceName=EMU-PUSH"), info.end());
  // Both counts are 1 because INFO runs after commands 1 and 2 have stored a user and a template,
  // which shows that commands take effect in order.
  EXPECT_NE(std::find(info.begin(), info.end(), "UserCount=1"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "FPCount=1"), info.end());
  const std::vector<std::string> rest(lines.begin() + long(next), lines.end());
  // The CMD part is not always an echo: DATA commands shrink to "DATA", "CLEAR LOG" comes back
  // with an underscore, and an unknown command is returned whole.
  const std::vector<std::string> expected = {
      "ID=4&Return=-1002&CMD=AC_STATUS#10AC_STATUS", "ID=5&Return=-1004&CMD=DATA", "ID=6&Return=-9&CMD=DATA",
      "ID=7&Return=0&CMD=SET OPTIONS",               "ID=8&Return=0&CMD=CLEAR_LOG", "ID=9&Return=0&CMD=AC_UNLOCK"};
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(rig.Server.RequestsTo(kCmd).size(), 1u);

  auto user = rig.Emu->FindUser("1");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Name, "Ann");
  EXPECT_EQ(user->Privilege, "14");
  EXPECT_EQ(user->Password, "7");
  EXPECT_EQ(user->Card, "[15CD5B07]");
  // A field the user record has no member for is kept in Extra rather than dropped.
  EXPECT_EQ(FieldValue(user->Extra, "Expires"), "1");
  auto tmps = rig.Emu->Templates();
  // Only finger 6 is stored; the template with the wrong size left nothing behind.
  ASSERT_EQ(tmps.size(), 1u);
  EXPECT_EQ(tmps[0].No, 6);
  // Valid=3 in the command is what sets the duress mark.
  EXPECT_EQ(tmps[0].Duress, 1);
  EXPECT_EQ(rig.Emu->Option("~ML"), "1");
}

// The access control dialect uses other table and field names, but its records land in the same
// users and templates as the attendance ones.
TEST(PushEmuCommands, AccessControlMultiRecordUpdateAndDelete) {
  TRig rig(TTerminalKind::Acc);
  // Command 295 carries two users: its second line has no "C:" prefix and so belongs to the same
  // command, which is answered once.
  const std::string body = rig.PollWith(
      "C:295:DATA UPDATE user CardNo=\tPin=1\tPassword=234\tGroup=0\tStartTime=0\tEndTime=0\tName=\tPrivilege=0\n"
      "CardNo=77\tPin=2\tName=B\tPrivilege=14\n"
      "C:296:DATA UPDATE templatev10 Pin=2\tFingerID=17\tValid=1\tTemplate=QUJD\n"
      "C:297:DATA DELETE user Pin=1\n"
      "C:298:DATA UPDATE nosuchtable A=1\n"
      "C:299:CONTROL DEVICE 01010105\n"
      "C:300:SET OPTIONS DateTime=547213772");
  EXPECT_EQ(body,
            "ID=295&Return=0&CMD=DATA\nID=296&Return=0&CMD=DATA\nID=297&Return=0&CMD=DATA\n"
            "ID=298&Return=-1004&CMD=DATA\nID=299&Return=0&CMD=CONTROL DEVICE\nID=300&Return=0&CMD=SET OPTIONS\n");
  auto users = rig.Emu->Users();
  // Pin 1 was added by command 295 and deleted by command 297 in the same batch, so only the
  // second record of 295 remains.
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Pin, "2");
  EXPECT_EQ(users[0].Card, "77");
  EXPECT_EQ(users[0].Privilege, "14");
  auto tmps = rig.Emu->Templates();
  ASSERT_EQ(tmps.size(), 1u);
  // Valid is only 1 here, so the duress mark comes from FingerID=17, which is stored as number 1
  // with Duress set.
  EXPECT_EQ(tmps[0].No, 1);
  EXPECT_EQ(tmps[0].Duress, 1);
  // The DateTime option is in vendor seconds, and 547213772 is 2017-01-10 11:49:32. Setting it
  // moves the terminal's clock, which is compared to the minute because it runs on.
  EXPECT_EQ(rig.Emu->Now().substr(0, 16), "2017-01-10 11:49");
}

// A query's data goes out in a request of its own, and the command reply follows only after it.
// For DATA QUERY the Return value is the number of records found, so no match gives 0 and not an
// error, while an unknown table gives -1004.
TEST(PushEmuCommands, QueryResultsTravelBeforeTheReply) {
  const struct {
    TTerminalKind Kind;
    const char* Command;
    const char* UploadTarget;  // "" = no upload
    const char* UploadBody;
    // The two kinds differ on GET OPTIONS: the attendance terminal appends the values to its
    // reply, the access control one uploads them first. Both leave out an option they do not know.
    const char* Reply;
  } cases[] = {
      {TTerminalKind::Att, "DATA QUERY USERINFO PIN=2", "/iclock/cdata?SN=SN1&table=OPERLOG&Stamp=9999",
       "USER PIN=2\tName=Bob\tPri=0\tPasswd=\tCard=\tGrp=1\tTZ=0000000000000000\tVerify=0\tViceCard=\n",
       "ID=q&Return=1&CMD=DATA"},
      {TTerminalKind::Att, "DATA QUERY FINGERTMP PIN=1", "/iclock/cdata?SN=SN1&table=OPERLOG&Stamp=9999",
       "FP PIN=1\tFID=0\tSize=4\tValid=1\tTMP=QUJD\n", "ID=q&Return=1&CMD=DATA"},
      {TTerminalKind::Att, "DATA QUERY BIODATA Type=1", "/iclock/cdata?SN=SN1&table=BIODATA&Stamp=9999",
       "BIODATA Pin=1\tNo=0\tIndex=0\tValid=1\tDuress=0\tType=1\tMajorVer=10\tMinorVer=0\tFormat=0\tTmp=QUJD\n",
       "ID=q&Return=1&CMD=DATA"},
      {TTerminalKind::Att, "DATA QUERY ATTLOG StartTime=2024-07-28 00:00:00\tEndTime=2024-07-28 23:59:59",
       "/iclock/cdata?SN=SN1&table=ATTLOG&Stamp=9999", "1\t2024-07-28 10:41:21\t0\t1\t0\t0\t0\n",
       "ID=q&Return=1&CMD=DATA"},
      {TTerminalKind::Att, "DATA QUERY USERINFO PIN=404", "", "", "ID=q&Return=0&CMD=DATA"},
      {TTerminalKind::Att, "GET OPTIONS ~DeviceName,NoSuchOption,LockOn", "", "",
       "ID=q&Return=0&CMD=GET OPTIONS\n~DeviceName=EMU-PUSH\nLockOn=5"},
      {TTerminalKind::Att, "VERIFY SUM ATTLOG StartTime=2024-07-28 00:00:00\tEndTime=2024-07-29 00:00:00", "", "",
       "ID=q&Return=0&CMD=VERIFY SUM&StartTime=2024-07-28 00:00:00&EndTime=2024-07-29 00:00:00&AttlogSum=1"},
      {TTerminalKind::Acc, "DATA QUERY tablename=user,fielddesc=*,filter=Pin=2",
       "/iclock/querydata?SN=SN1&type=tabledata&cmdid=q&tablename=user&count=1&packcnt=1&packidx=1",
       "user uid=2\tcardno=\tpin=2\tpassword=\tgroup=1\tstarttime=0\tendtime=0\tname=Bob\tprivilege=0\tdisable=0\t"
       "verify=0\n",
       "ID=q&Return=1&CMD=DATA"},
      {TTerminalKind::Acc, "DATA QUERY tablename=templatev10,fielddesc=*,filter=*",
       "/iclock/querydata?SN=SN1&type=tabledata&cmdid=q&tablename=templatev10&count=1&packcnt=1&packidx=1",
       "templatev10 size=4\tuid=1\tpin=1\tfingerid=0\tvalid=1\ttemplate=QUJD\tresverd=\tendtag=\n",
       "ID=q&Return=1&CMD=DATA"},
      {TTerminalKind::Acc, "DATA COUNT user",
       "/iclock/querydata?SN=SN1&type=count&cmdid=q&tablename=user&count=1&packcnt=1&packidx=1", "user=2",
       "ID=q&Return=0&CMD=DATA COUNT"},
      {TTerminalKind::Acc, "GET OPTIONS ~DeviceName,NoSuchOption,DeviceID",
       "/iclock/querydata?SN=SN1&type=options&cmdid=q&tablename=options&count=1&packcnt=1&packidx=1",
       "~DeviceName=EMU-PUSH,DeviceID=1", "ID=q&Return=0&CMD=GET OPTIONS"},
      {TTerminalKind::Acc, "DATA QUERY tablename=nosuch,fielddesc=*,filter=*", "", "", "ID=q&Return=-1004&CMD=DATA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    TRig rig(c.Kind);
    AddSampleData(*rig.Emu);
    // The command ID is any text, not just a number; "q" comes back both in the reply and as cmdid
    // in the upload's target.
    const std::string reply = rig.PollWith(std::string("C:q:") + c.Command);
    EXPECT_EQ(reply, std::string(c.Reply) + "\n");
    auto reqs = rig.Server.Requests();
    // The expected order is the poll at 0, the upload at 1 if there is one, and the reply last.
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs.back().Path(), kCmd);
    // Tests the first character of the target, so "" selects the branch without an upload.
    if (*c.UploadTarget) {
      ASSERT_EQ(reqs.size(), 3u);
      EXPECT_EQ(reqs[1].Target, c.UploadTarget);
      EXPECT_EQ(reqs[1].Body, c.UploadBody);
    } else {
      EXPECT_EQ(reqs.size(), 2u);
    }
  }
}

// With one record per package the two sample users need two POSTs, yet the command gets a single
// reply with the total, Return=2.
TEST(PushEmuCommands, QueryPackagesSplitLargeResults) {
  TRig rig(TTerminalKind::Acc, [](TPushTerminalSettings& s) { s.QueryPackage = 1; });
  AddSampleData(*rig.Emu);
  rig.Server.Enqueue(kQuery, "user=1");  // both answer forms are acknowledgements
  rig.Server.Enqueue(kQuery, "OK:1");
  EXPECT_EQ(rig.PollWith("C:9:DATA QUERY tablename=user,fielddesc=*,filter=*"), "ID=9&Return=2&CMD=DATA\n");
  auto packs = rig.Server.RequestsTo(kQuery);
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0].Query("packcnt"), "2");
  EXPECT_EQ(packs[0].Query("packidx"), "1");
  EXPECT_EQ(packs[1].Query("packidx"), "2");
  // count is the number of records in this package, not in the whole result, which would be 2.
  EXPECT_EQ(packs[1].Query("count"), "1");
}

// Pins down the target and the body each kind of record produces. The rigs never shake hands, so
// the attendance and operation tables go out with stamp 9999.
TEST(PushEmuUploads, BodyFormatsPerTable) {
  const struct {
    const char* Name;
    TTerminalKind Kind;
    // Left as {} when the default settings will do; TRig does not call an empty function.
    std::function<void(TPushTerminalSettings&)> Tune;
    std::function<void(TPushTerminalEmulator&)> Script;
    const char* Target;
    const char* Body;
    // Counts records and not requests: the two-line ATTLOG case sets 2 although it sends one POST.
    int Pending = 1;
  } cases[] = {
      {"ATTLOG as documented", TTerminalKind::Att, {},
       [](TPushTerminalEmulator& e) { e.AddAttLog({"1452", "2015-07-30 15:16:28", 0, 1}); },
       "/iclock/cdata?SN=SN1&table=ATTLOG&Stamp=9999", "1452\t2015-07-30 15:16:28\t0\t1\t0\t0\t0\n"},
      {"ATTLOG as real terminals send it", TTerminalKind::Att,
       [](TPushTerminalSettings& s) { s.LineStyle = {true, true}; },
       [](TPushTerminalEmulator& e) {
         // The fifth member is passed as "" and leaves its column empty; left out, as in the case
         // above, it is sent as 0. The changed LineStyle adds the trailing tab and the "\r\n".
         e.AddAttLog({"1", "2024-07-28 01:25:24", 0, 1, ""});
         e.AddAttLog({"4", "2024-07-28 10:41:31", 0, 15, ""});
       },
       "/iclock/cdata?SN=SN1&table=ATTLOG&Stamp=9999",
       "1\t2024-07-28 01:25:24\t0\t1\t\t0\t0\t\r\n4\t2024-07-28 10:41:31\t0\t15\t\t0\t0\t\r\n", 2},
      {"OPERLOG", TTerminalKind::Att, {},
       [](TPushTerminalEmulator& e) { e.AddOperLog({4, "14", "2015-07-30 10:22:34"}); },
       "/iclock/cdata?SN=SN1&table=OPERLOG&Stamp=9999", "OPLOG 4\t14\t2015-07-30 10:22:34\t0\t0\t0\t0\n"},
      {"USER enrolled at the keypad", TTerminalKind::Att, {},
       [](TPushTerminalEmulator& e) {
         TPushUser u;
         u.Pin = "36234";
         u.Name = "36234";
         u.Card = "133440";
         u.TimeZones = "0001000000000000";
         // The second argument makes the new user a change to be reported; here that is what puts
         // it among the pending uploads.
         e.AddUser(u, true);
       },
       "/iclock/cdata?SN=SN1&table=OPERLOG&Stamp=9999",
       "USER PIN=36234\tName=36234\tPri=0\tPasswd=\tCard=133440\tGrp=1\tTZ=0001000000000000\tVerify=0\tViceCard=\n"},
      {"BIODATA", TTerminalKind::Att, {},
       [](TPushTerminalEmulator& e) {
         TPushTemplate t;
         t.Pin = "7";
         // The type decides the table: a visible face travels as BIODATA, while the fingerprint
         // from an enrolment goes into OPERLOG as an FP line.
         t.Type = btVisibleFace;
         t.MajorVer = "58";
         t.Tmp = "QUJD";
         e.AddTemplate(t, true);
       },
       "/iclock/cdata?SN=SN1&table=BIODATA&Stamp=9999",
       "BIODATA Pin=7\tNo=0\tIndex=0\tValid=1\tDuress=0\tType=9\tMajorVer=58\tMinorVer=0\tFormat=0\tTmp=QUJD\n"},
      {"rtlog", TTerminalKind::Acc, {},
       [](TPushTerminalEmulator& e) {
         TPushRtEvent ev;
         ev.Time = "2017-01-10 11:49:32";
         ev.Event = 27;
         ev.InOutStatus = 1;
         // A given index is sent unchanged; the next case sets none and gets 1.
         ev.Index = 21;
         e.AddRtLog(ev);
       },
       "/iclock/cdata?SN=SN1&table=rtlog",
       "time=2017-01-10 11:49:32\tpin=0\tcardno=0\teventaddr=1\tevent=27\tinoutstatus=1\tverifytype=0\tindex=21\n"},
      {"rtlog with site code", TTerminalKind::Acc, [](TPushTerminalSettings& s) { s.RtLogSiteCode = true; },
       [](TPushTerminalEmulator& e) { e.AddRtLog({"2017-01-10 11:49:32", "5", "123", 2, 0}); },
       "/iclock/cdata?SN=SN1&table=rtlog",
       "time=2017-01-10 11:49:32\tpin=5\tcardno=123\tsitecode=0\tlinkid=0\teventaddr=2\tevent=0\tinoutstatus=0\t"
       "verifytype=0\tindex=1\n"},
      {"rtstate", TTerminalKind::Acc, {},
       [](TPushTerminalEmulator& e) { e.SetDoorState({"2017-01-10 15:42:40", "00", "00", "0200000000000000"}); },
       "/iclock/cdata?SN=SN1&table=rtstate", "time=2017-01-10 15:42:40\tsensor=00\trelay=00\talarm=0200000000000000\n"},
      {"tabledata user", TTerminalKind::Acc, {},
       [](TPushTerminalEmulator& e) {
         TPushUser u;
         u.Pin = "4";
         // Uid and Pin differ on purpose, so swapped columns would show up in the body.
         u.Uid = "5";
         e.AddUser(u, true);
       },
       "/iclock/cdata?SN=SN1&table=tabledata&tablename=user&count=1",
       "user uid=5\tcardno=\tpin=4\tpassword=\tgroup=1\tstarttime=0\tendtime=0\tname=\tprivilege=0\tdisable=0\t"
       "verify=0\n"},
      {"custom table", TTerminalKind::Att, {},
       [](TPushTerminalEmulator& e) { e.AddCustomUpload("table=AC_STATUS", "1\n"); },
       "/iclock/cdata?SN=SN1&table=AC_STATUS", "1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig(c.Kind, c.Tune);
    c.Script(*rig.Emu);
    EXPECT_EQ(rig.Emu->PendingUploads(), c.Pending);
    ASSERT_TRUE(rig.Emu->Upload());
    auto reqs = rig.Server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method, "POST");
    EXPECT_EQ(reqs[0].Target, c.Target);
    EXPECT_EQ(reqs[0].Body, c.Body);
    EXPECT_EQ(reqs[0].Header("Content-Length"), std::to_string(reqs[0].Body.size()));
    EXPECT_EQ(rig.Emu->PendingUploads(), 0);
  }
}

// Records stay queued until the server confirms them, and each attempt sends the same batch again.
// The same holds for command replies whose POST failed.
TEST(PushEmuUploads, ResentUntilAcknowledged) {
  TRig rig(TTerminalKind::Att);
  rig.Emu->AddAttLog({"1", "2024-07-28 01:25:24"});
  rig.Emu->AddAttLog({"2", "2024-07-28 01:25:25"});
  // Only a 200 answer starting with "OK" acknowledges; everything else leaves the batch pending.
  const std::pair<TScriptedResponder::TReply, bool> answers[] = {
      {{500, "OK", {}}, false}, {{200, "ERROR", {}}, false}, {{200, "", {}}, false}, {{200, "OK: 2", {}}, true}};
  for (const auto& a : answers)
    rig.Server.Enqueue(kData, a.first);
  // Each Upload() takes the next queued answer, so the loop checks the four answers in the order
  // they were queued.
  for (const auto& a : answers)
    EXPECT_EQ(rig.Emu->Upload(), a.second);
  auto ups = rig.Server.RequestsTo(kData);
  ASSERT_EQ(ups.size(), 4u);
  for (const auto& u : ups)
    EXPECT_EQ(u.Body, ups[0].Body);
  EXPECT_EQ(Lines(ups[0].Body).size(), 2u);
  EXPECT_EQ(rig.Emu->PendingUploads(), 0);
  // Counts acknowledged records only: four attempts with two records each still give 2, not 8.
  EXPECT_EQ(rig.Emu->Counters().RecordsUploaded, 2);
  // With nothing pending Upload() succeeds without a request, so the count on the next line stays
  // at 4.
  ASSERT_TRUE(rig.Emu->Upload());
  EXPECT_EQ(rig.Server.RequestsTo(kData).size(), 4u);

  // A stamp of 0 in the next handshake asks for the whole log again.
  rig.Server.Enqueue(kData, "GET OPTION FROM: SN1\nATTLOGStamp=0\nOPERLOGStamp=9999");
  ASSERT_TRUE(rig.Emu->Handshake());
  // Both records were acknowledged earlier and are pending again, so the terminal must keep its
  // log after a successful upload.
  EXPECT_EQ(rig.Emu->PendingUploads(), 2);
  ASSERT_TRUE(rig.Emu->Upload());
  EXPECT_EQ(rig.Server.RequestsTo(kData).back().Body, ups[0].Body);

  // Command replies that did not get through go again with the next poll.
  rig.Server.Enqueue(kCmd, {500, "", {}});
  // The POST made by this poll is refused, so its returned body is not of interest; the next poll
  // sends reply 1 again ahead of reply 2.
  rig.PollWith("C:1:LOG");
  EXPECT_EQ(rig.PollWith("C:2:RELOAD OPTIONS"), "ID=1&Return=0&CMD=LOG\nID=2&Return=0&CMD=RELOAD OPTIONS\n");
}

// Policies decide when and how a command is answered, and whether it is carried out at all. Each
// case delivers one command and watches three polls.
TEST(PushEmuPolicies, FailNoAnswerLateAndInterim) {
  const std::string cmd = "C:7:DATA UPDATE USERINFO PIN=9\tName=X";
  const struct {
    const char* Name;
    TCommandPolicy Policy;
    // AfterPolls(2) receives the command in the first poll and answers in the third; Interim(1)
    // sends -5000 at once and the final 0 one poll later.
    std::vector<std::string> Replies;  // devicecmd body per poll, "" = none
    bool Executed;
  } cases[] = {
      {"execute", TCommandPolicy::Execute(), {"ID=7&Return=0&CMD=DATA\n", "", ""}, true},
      {"fail", TCommandPolicy::Fail(-1001), {"ID=7&Return=-1001&CMD=DATA\n", "", ""}, false},
      {"no answer", TCommandPolicy::NoAnswer(), {"", "", ""}, false},
      {"after two polls", TCommandPolicy::AfterPolls(2), {"", "", "ID=7&Return=0&CMD=DATA\n"}, true},
      {"interim", TCommandPolicy::Interim(1), {"ID=7&Return=-5000&CMD=DATA\n", "ID=7&Return=0&CMD=DATA\n", ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig(TTerminalKind::Att);
    // The policy is given in lower case and as the start of a command only, and still applies to
    // "DATA UPDATE USERINFO ...".
    rig.Emu->SetCommandPolicy("data update", c.Policy);
    std::vector<std::string> got;
    got.push_back(rig.PollWith(cmd));
    got.push_back(rig.PollWith("OK"));
    got.push_back(rig.PollWith("OK"));
    EXPECT_EQ(got, c.Replies);
    // A command that is failed or left unanswered by policy must not touch the data, so user 9
    // exists only where the command was executed.
    EXPECT_EQ(rig.Emu->FindUser("9").has_value(), c.Executed);
    // After three polls nothing is outstanding; an answer suppressed by NoAnswer is not held as
    // pending either.
    EXPECT_EQ(rig.Emu->PendingAnswers(), 0);
    EXPECT_EQ(rig.Emu->FindCommand("7")->Answered, c.Policy.Mode != TCommandPolicy::cpNoAnswer);
  }

  // An ID policy beats a command policy; a late-by-time answer comes with the first poll after it.
  TRig rig(TTerminalKind::Att);
  rig.Emu->SetCommandPolicy("DATA", TCommandPolicy::Fail(-1));
  // Both policies match command 8, and the one for its ID wins: it is carried out late, while
  // command 7 fails at once with -1.
  rig.Emu->SetCommandPolicyForId("8", TCommandPolicy::AfterMs(30));
  EXPECT_EQ(rig.PollWith("C:7:DATA UPDATE USERINFO PIN=1\nC:8:DATA UPDATE USERINFO PIN=2"),
            "ID=7&Return=-1&CMD=DATA\n");
  std::string late;
  serverrun::WaitUntil(
      [&] {
        // The answer is sent only as part of a poll, so waiting alone would never bring it; the
        // loop has to keep polling.
        late = rig.PollWith("OK");
        return !late.empty();
      },
      1000, 5);
  EXPECT_EQ(late, "ID=8&Return=0&CMD=DATA\n");
  EXPECT_TRUE(rig.Emu->FindUser("2"));

  // A test's own handler answers what the emulator does not know.
  rig.Emu->SetCommandHandler([](const TPushCommand& c) -> std::optional<TCommandAnswer> {
    if (c.Text.rfind("AC_STATUS", 0) == 0)
      return TCommandAnswer{0, "", {"DoorStatus=1"}};
    // An empty result means that the handler does not take the command, which leaves it to the
    // emulator.
    return std::nullopt;
  });
  EXPECT_EQ(rig.PollWith("C:s:AC_STATUS"), "ID=s&Return=0&CMD=AC_STATUS\nDoorStatus=1\n");
}

// REBOOT and CHECK both end the connected state, so the next Cycle() begins with a handshake
// before it polls.
TEST(PushEmuCommands, RebootLastThenHandshakeAgain) {
  TRig rig(TTerminalKind::Att);
  ASSERT_TRUE(rig.Emu->Handshake());
  // REBOOT comes first in the batch but is carried out and answered last, so command 2 is not
  // lost.
  EXPECT_EQ(rig.PollWith("C:1:REBOOT\nC:2:DATA UPDATE USERINFO PIN=1"),
            "ID=2&Return=0&CMD=DATA\nID=1&Return=0&CMD=REBOOT\n");
  EXPECT_FALSE(rig.Emu->Connected());
  EXPECT_EQ(rig.Emu->RebootCount(), 1);
  // Clearing the recorded requests makes the paths checked below those of the following Cycle()
  // alone.
  rig.Server.Clear();
  ASSERT_TRUE(rig.Emu->Cycle());
  EXPECT_EQ(rig.Server.Paths(), (std::vector<std::string>{"GET /iclock/cdata", "GET /iclock/getrequest"}));
  // After a handshake the first poll reports the terminal's figures.
  EXPECT_EQ(rig.Server.RequestsTo(kGet)[0].Query("INFO"), "Ver 8.0.4.1-20180102,1,0,0,127.0.0.1,10,7,15,0,100");

  rig.PollWith("C:3:CHECK");
  EXPECT_FALSE(rig.Emu->Connected());
  rig.Server.Clear();
  ASSERT_TRUE(rig.Emu->Cycle());
  EXPECT_EQ(rig.Server.Paths().front(), "GET /iclock/cdata");
}

TEST(PushEmuCommands, EnrolmentAnsweredWhenDoneOrCancelled) {
  {
    TRig rig(TTerminalKind::Att);
    // Enrolment takes time on a terminal, so the poll that brings the command gets no answer; it
    // comes with the next one.
    EXPECT_EQ(rig.PollWith("C:e1:ENROLL_FP PIN=5\tFID=3\tRETRY=3\tOVERWRITE=1"), "");
    EXPECT_EQ(rig.PollWith("OK"), "ID=e1&Return=0&CMD=ENROLL_FP\n");
    auto tmps = rig.Emu->Templates();
    ASSERT_EQ(tmps.size(), 1u);
    EXPECT_EQ(tmps[0].No, 3);
    ASSERT_TRUE(rig.Emu->Upload());
    // The operation log line and the new fingerprint share one OPERLOG upload, the log line first.
    auto lines = Lines(rig.Server.RequestsTo(kData).back().Body);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("OPLOG 6\t0\t", 0), 0u);
    // The template is generated, so the expected Size is taken from the stored one and only the
    // part of the line before its data is compared.
    EXPECT_EQ(lines[1].rfind("FP PIN=5\tFID=3\tSize=" + std::to_string(tmps[0].Tmp.size()) + "\tValid=1\tTMP=", 0), 0u);
    // The same finger without overwrite is refused with the terminal's own code.
    rig.PollWith("C:e2:ENROLL_FP PIN=5\tFID=3\tRETRY=3\tOVERWRITE=0");
    // The refusal is a positive 2, unlike the negative codes for malformed or unknown commands,
    // and it too comes one poll later.
    EXPECT_EQ(rig.PollWith("OK"), "ID=e2&Return=2&CMD=ENROLL_FP\n");
  }
  {
    TRig rig(TTerminalKind::Acc, [](TPushTerminalSettings& s) {
      s.EnrollInterim = true;
      s.EnrollPolls = 3;
    });
    EXPECT_EQ(rig.PollWith("C:e1:ENROLL_BIO type=9\tno=0\tpin=5\tcardno=0\tretry=1\toverwrite=1"),
              "ID=e1&Return=-5000&CMD=ENROLL_BIO\n");
    // The cancel command reuses the ID of the enrolment it ends, so the one reply for e1 names
    // ENROLL_CANCEL.
    EXPECT_EQ(rig.PollWith("C:e1:ENROLL_CANCEL"), "ID=e1&Return=0&CMD=ENROLL_CANCEL\n");
    // With EnrollPolls = 3 the enrolment from the first poll would be due by the fourth; these two
    // polls reach that point and show that no late answer follows.
    EXPECT_EQ(rig.PollWith("OK"), "");
    EXPECT_EQ(rig.PollWith("OK"), "");
    EXPECT_EQ(rig.Emu->PendingAnswers(), 0);
    EXPECT_TRUE(rig.Emu->Templates().empty());
  }
}

// A visible-light terminal turns a comparison photo of a known person into a face template; other
// pictures, kinds and persons give none, and the person's deletion takes the photos along.
TEST(PushEmuCommands, ComparisonPhotoGivesAFaceTemplate) {
  TRig rig(TTerminalKind::Att);
  TPushUser u;
  u.Pin = "5";
  rig.Emu->AddUser(u);
  // Whole pictures (start and end marks), and one cut short.
  const std::string photo = Base64Encode(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\xFF\xD9", 13));
  // The length is passed explicitly because the data contains zero bytes; built from the literal
  // alone, the string would end at the first one. 0xFFD8 opens a JPEG and 0xFFD9 closes it.
  const std::string other = Base64Encode(std::string("\xFF\xD8\xFF\xDB\x00\x43\x00\xFF\xD9", 9));
  const std::string cut = Base64Encode(std::string("\xFF\xD8\xFF\xDB\x00\x43\x00", 7));
  ASSERT_EQ(Base64Decode(photo).size(), 13u);
  const std::string body = rig.PollWith(
      "C:p1:DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=8\tFormat=0\tContent=" + photo + "\n"
      "C:p2:DATA UPDATE BIOPHOTO PIN=6\tType=9\tSize=8\tFormat=0\tContent=" + photo + "\n"
      "C:p3:DATA UPDATE BIOPHOTO PIN=5\tType=2\tSize=8\tFormat=0\tContent=" + other + "\n"
      "C:p4:DATA UPDATE USERPIC PIN=5\tSize=8\tFormat=0\tContent=" + other);
  // All four commands are answered, including the three that yield no template.
  EXPECT_EQ(Lines(body).size(), 4u) << body;
  std::vector<TPushTemplate> tmps = rig.Emu->Templates();
  // Only p1 qualifies: p2 names a person the terminal does not have, p3 has another type and p4
  // goes to another table.
  ASSERT_EQ(tmps.size(), 1u);
  EXPECT_EQ(tmps[0].Pin, "5");
  EXPECT_EQ(tmps[0].Type, btVisibleFace);
  EXPECT_FALSE(tmps[0].Tmp.empty());
  const std::string first = tmps[0].Tmp;
  // Another picture, another template; a picture cut short or a text that is none changes nothing.
  rig.PollWith("C:p5:DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=8\tFormat=0\tContent=" + other);
  rig.PollWith("C:p6:DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=4\tFormat=0\tContent=" + cut);
  rig.PollWith("C:p7:DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=4\tFormat=0\tContent=/9j/FACE");
  tmps = rig.Emu->Templates();
  // The new template replaced the old one instead of standing beside it.
  ASSERT_EQ(tmps.size(), 1u);
  EXPECT_NE(tmps[0].Tmp, first);
  // Photos are kept one per PIN: all those for person 5 share a row, and the one for the unknown
  // person 6 is stored too, although it gave no template.
  ASSERT_EQ(rig.Emu->TableRows("BIOPHOTO").size(), 2u);
  rig.PollWith("C:p8:DATA DELETE USERINFO PIN=5");
  EXPECT_TRUE(rig.Emu->Templates().empty());
  ASSERT_EQ(rig.Emu->TableRows("BIOPHOTO").size(), 1u);
  EXPECT_EQ(FieldValue(rig.Emu->TableRows("BIOPHOTO")[0], "PIN"), "6");
  EXPECT_TRUE(rig.Emu->TableRows("USERPIC").empty());
}

TEST(PushEmuLoop, StartAndStopFromAnyThread) {
  TRig rig(TTerminalKind::Att);
  // A default reply serves any number of polls; queued ones would run out, as the loop's poll
  // count is not known beforehand.
  rig.Server.SetDefault(kGet, {200, "OK", {}});
  rig.Emu->Start(5);
  rig.Emu->Start(5);  // a second start keeps the one loop
  EXPECT_TRUE(rig.Emu->Running());
  // The result is not checked here; if the wait times out, the count of polls below fails instead.
  serverrun::WaitUntil([&] { return rig.Server.RequestsTo(kGet).size() >= 3; }, 2000, 5);
  std::thread stopper([&] { rig.Emu->Stop(); });
  stopper.join();
  // Stopping a loop that has already stopped is allowed and changes nothing.
  rig.Emu->Stop();
  EXPECT_FALSE(rig.Emu->Running());
  // Taken after Stop(), so it is the final number of polls; the pause below gives a loop that was
  // still alive the time to raise it.
  const size_t polls = rig.Server.RequestsTo(kGet).size();
  EXPECT_GE(polls, 3u);
  // The loop shakes hands by itself before its first poll; the test never calls Handshake().
  EXPECT_EQ(rig.Server.Paths().front(), "GET /iclock/cdata");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(rig.Server.RequestsTo(kGet).size(), polls);
}
