// The push transport against a scripted device server on a real socket: the command core's
// acceptance rules, the exact body lines of commands, the user row and its invalidation, the log
// cursors, and the reply parsers.
#include <QStringList>

#include <gtest/gtest.h>

#include "scripted_responder.h"
#include "uZKPushSDK.h"

namespace {

constexpr int cToken = 777;

std::string Reply(int aCommand, int aResult = 0, const std::string &aData = std::string(), int aToken = cToken) {
  std::string r = "[{\"CommandID\":" + std::to_string(aCommand) + ",\"DeviceID\":" + std::to_string(aToken) +
                  ",\"Result\":" + std::to_string(aResult);
  if (!aData.empty()) r += ",\"Data\":" + aData;
  return r + "}]";
}

QStringList Lines(const TScriptedResponder::TRequest &r) {
  QStringList l = QString::fromLatin1(r.Body.c_str()).split("\r\n");
  if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
  return l;
}

// A user row as the device server writes it (name "Иван" in the ANSI code page, base64).
std::string UserBuffer(const std::string &aPin, const std::string &aNameB64, const std::string &aVerified,
                       const std::string &aPri, const std::string &aTZ1, const std::string &aTZ2,
                       const std::string &aTZ3, const std::string &aCard = "12345") {
  return "{\"Buffer\":\"UID,Pin,Name,Password,CardNo,Group,TZ,Pri,f,h,IsGroupTz,verified,valid,VaildCount,"
         "StartDatetime,EndDatetime,Timezone1,Timezone2,Timezone3\\r\\n0," +
         aPin + "," + aNameB64 + ", 4321 ," + aCard + ",1,0001000100000000," + aPri + ",0,0,0," + aVerified +
         ",1,0,2024-01-02 00:00:00,2025-03-04 00:00:00," + aTZ1 + "," + aTZ2 + "," + aTZ3 + "\"}";
}

class PushSDK : public ::testing::Test {
protected:
  void SetUp() override {
    FSDK = std::make_unique<TZKPushSDK>(1);
    FSDK->SetToken(cToken);
    FSDK->SetServerAddress(QString("127.0.0.1:%1").arg(FPeer.Port()));
  }
  void Answer(const std::string &aBody, int aStatus = 200) {
    FPeer.Enqueue("/gatrix/transmit", TScriptedResponder::TReply{aStatus, aBody, {}});
  }
  std::vector<TScriptedResponder::TRequest> Sent() const { return FPeer.RequestsTo("/gatrix/transmit"); }
  QStringList LastLines() const {
    const auto r = Sent();
    return r.empty() ? QStringList() : Lines(r.back());
  }

  TScriptedResponder FPeer;
  std::unique_ptr<TZKPushSDK> FSDK;
};

} // namespace

TEST_F(PushSDK, OnlyAnEchoedZeroResultIsAccepted) {
  struct TCase {
    std::string Body;
    int Status;
    bool Accepted;
  } cases[] = {
      {Reply(4108), 200, true},
      {"[]", 200, false},
      {"", 200, false},
      {Reply(4108), 500, false},
      {Reply(4108, 0, "", cToken + 1), 200, false},
      {Reply(4109), 200, false},
      {Reply(4108, -1), 200, false},
      {Reply(4108, 2), 200, false},
      {"not json", 200, false},
      {"[5]", 200, false},
  };
  for (const TCase &c : cases) {
    Answer(c.Body, c.Status);
    EXPECT_EQ(FSDK->SSR_StopAlarm(1), c.Accepted) << c.Body << " " << c.Status;
    if (!c.Accepted) {
      EXPECT_FALSE(FSDK->LastError().isEmpty()) << c.Body;
    }
  }
  EXPECT_EQ(LastLines(), (QStringList{"CommandID=4108", "DeviceID=777"}));
  // A transport without its terminal number sends nothing.
  FPeer.Clear();
  FSDK->SetID(0);
  EXPECT_FALSE(FSDK->SSR_StopAlarm(1));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PushSDK, ValuesTravelAsTheyAreAndLineBreaksAreRefused) {
  // An "&", "=", quote or backslash in a value stays in that value: nothing is added or lost.
  Answer(Reply(4110));
  ASSERT_TRUE(FSDK->SSR_SetUserInfo(1, "5", "A&Pri=14 \"q\" \\", "12&3", 3, false));
  EXPECT_EQ(LastLines(), (QStringList{"CommandID=4110", "DeviceID=777", "dwEnrollNumber=5", "Name=A&Pri=14 \"q\" \\",
                                      "Password=12&3", "Privilege=14", "Enabled=false"}));
  Answer(Reply(4127));
  ASSERT_TRUE(FSDK->SetSysOption(1, "\"Opt", "a&b\""));
  EXPECT_EQ(LastLines(), (QStringList{"CommandID=4127", "DeviceID=777", "Option=\"Opt", "Value=a&b\""}));
  // A line break cannot be part of a line: the command is not sent at all.
  const size_t before = Sent().size();
  EXPECT_FALSE(FSDK->SSR_SetUserInfo(1, "5", "two\r\nCommandID=4100", "", 0, true));
  EXPECT_FALSE(FSDK->SetUserTZStr(1, 5, "1\n2"));
  EXPECT_EQ(Sent().size(), before);
  EXPECT_TRUE(FSDK->LastError().contains("line break"));
}

TEST_F(PushSDK, CommandLines) {
  Answer(Reply(4110));
  FSDK->SetStrCardNumber("987654");
  ASSERT_TRUE(FSDK->SSR_SetUserInfo(1, "5", "Ann", "", 0, true));
  EXPECT_EQ(LastLines().mid(2), (QStringList{"dwEnrollNumber=5", "Name=Ann", "Password=", "Privilege=0", "Enabled=true",
                                             "CardNumber=987654"}));
  // The card goes out once.
  Answer(Reply(4110));
  ASSERT_TRUE(FSDK->SSR_SetUserInfo(1, "5", "Ann", "", 0, true));
  EXPECT_FALSE(LastLines().join("|").contains("CardNumber"));

  quint8 reserved = 0;
  Answer(Reply(4112));
  ASSERT_TRUE(FSDK->SetUserInfoEx(1, 5, 128, reserved));
  EXPECT_EQ(LastLines().mid(2), (QStringList{"dwEnrollNumber=5", "VerifyStyle=0"}));
  Answer(Reply(4210));
  ASSERT_TRUE(FSDK->SetUserWiegandCode("5", 4294967295u));
  EXPECT_EQ(LastLines().mid(2), (QStringList{"UserID=5", "WiegandCode=4294967295"}));
  Answer(Reply(4203));
  ASSERT_TRUE(FSDK->ExclusiveAccess(true));
  EXPECT_EQ(LastLines().mid(2), (QStringList{"Value=1"}));
  Answer(Reply(4145));
  ASSERT_TRUE(FSDK->EnableDevice(1, false));
  EXPECT_EQ(LastLines().mid(2), (QStringList{"bFlag=false"}));
  Answer(Reply(4166));
  ASSERT_TRUE(FSDK->SSR_SetDeviceData(1, "user", "Pin=1\tName=A&B\r\nPin=2\tName=C", ""));
  EXPECT_EQ(LastLines().mid(2), (QStringList{"TableName=user", "Datas=\t", "Pin=1\tName=A&B", "Pin=2\tName=C"}));
  Answer(Reply(4197));
  ASSERT_TRUE(FSDK->WaitFor(7));
  EXPECT_EQ(LastLines().mid(2), (QStringList{"Timeout=7"}));
  // An empty option list is not sent.
  std::unique_ptr<TStringList> values;
  const size_t before = Sent().size();
  EXPECT_FALSE(FSDK->GetSysOptions(1, "  ", values));
  EXPECT_EQ(Sent().size(), before);
  Answer(Reply(4207, 0, "{\"Values\":\"A=1\\nB=\"}"));
  ASSERT_TRUE(FSDK->GetSysOptions(1, "A,B", values));
  ASSERT_TRUE(values);
  EXPECT_EQ(values->Values("A"), "1");
  EXPECT_EQ(values->IndexOfName("B"), 1);
}

TEST_F(PushSDK, ClearingCommandsClearTheLogTheirNamesSay) {
  // The server's 4109 clears its access log and the terminal's records, its 4116 the operation log.
  Answer(Reply(4109));
  ASSERT_TRUE(FSDK->ClearGLog(1));
  EXPECT_EQ(LastLines()[0], "CommandID=4109");
  Answer(Reply(4116));
  ASSERT_TRUE(FSDK->ClearSLog(1));
  EXPECT_EQ(LastLines()[0], "CommandID=4116");
}

TEST_F(PushSDK, UserRowAnswersTheUserReads) {
  // "Иван" in the ANSI code page is 0xC8 0xE2 0xE0 0xED.
  Answer(Reply(4155, 0, UserBuffer("5", "yOLg7Q==", "2", "1", "1", "0", "3")));
  QString name, password;
  int privilege = -1;
  bool enabled = true;
  ASSERT_TRUE(FSDK->SSR_GetUserInfo(1, "5", name, password, privilege, enabled));
  EXPECT_EQ(LastLines().mid(2), (QStringList{"TableName=user", "FiledNames=*", "Filter=Pin=5"}));
  EXPECT_EQ(name, QString::fromUtf8("Иван"));
  EXPECT_EQ(password, "4321");
  EXPECT_EQ(privilege, 0);
  EXPECT_FALSE(enabled);
  // The other per-user reads come from the same row without a request.
  const size_t sent = Sent().size();
  QString tz;
  ASSERT_TRUE(FSDK->GetUserTZStr(1, 5, tz));
  EXPECT_EQ(tz, "1:3");
  int style = 0;
  quint8 reserved = 0;
  ASSERT_TRUE(FSDK->GetUserInfoEx(1, 5, style, reserved));
  EXPECT_EQ(style, 130);
  int sy, sm, sd, ey, em, ed;
  ASSERT_TRUE(FSDK->GetUserValidDate(1, 5, sy, sm, sd, ey, em, ed));
  EXPECT_EQ(QList<int>({sy, sm, sd, ey, em, ed}), QList<int>({2024, 1, 2, 2025, 3, 4}));
  QString card;
  ASSERT_TRUE(FSDK->GetStrCardNumber(card));
  EXPECT_EQ(card, "12345");
  EXPECT_EQ(Sent().size(), sent);

  // A UTF-8 name is read as UTF-8; verified 4294967295 is style 0; no windows is an empty text.
  Answer(Reply(4155, 0, UserBuffer("6", "0J/QtdGC0Y8=", "4294967295", "0", "0", "-1", "0", "")));
  ASSERT_TRUE(FSDK->GetUserInfoEx(1, 6, style, reserved));
  EXPECT_EQ(style, 0);
  ASSERT_TRUE(FSDK->SSR_GetUserInfo(1, "6", name, password, privilege, enabled));
  EXPECT_EQ(name, QString::fromUtf8("Петя"));
  EXPECT_TRUE(enabled);
  ASSERT_TRUE(FSDK->GetUserTZStr(1, 6, tz));
  EXPECT_EQ(tz, "");
  ASSERT_TRUE(FSDK->GetStrCardNumber(card));
  EXPECT_EQ(card, "");
}

TEST_F(PushSDK, AWriteDropsTheUserRow) {
  Answer(Reply(4155, 0, UserBuffer("5", "QW5u", "0", "0", "1", "0", "0")));
  QString name, password;
  int privilege;
  bool enabled;
  ASSERT_TRUE(FSDK->SSR_GetUserInfo(1, "5", name, password, privilege, enabled));
  EXPECT_EQ(name, "Ann");
  Answer(Reply(4110));
  ASSERT_TRUE(FSDK->SSR_SetUserInfo(1, "5", "Bob", "", 0, true));
  // The read after the write asks the server again and sees the new values.
  Answer(Reply(4155, 0, UserBuffer("5", "Qm9i", "0", "0", "1", "0", "0")));
  ASSERT_TRUE(FSDK->SSR_GetUserInfo(1, "5", name, password, privilege, enabled));
  EXPECT_EQ(name, "Bob");
  EXPECT_EQ(LastLines()[0], "CommandID=4155");
  // Reads of options do not drop it.
  Answer(Reply(4121, 0, "{\"Value\":\"1\"}"));
  QString value;
  ASSERT_TRUE(FSDK->GetSysOption(1, "X", value));
  const size_t sent = Sent().size();
  ASSERT_TRUE(FSDK->SSR_GetUserInfo(1, "5", name, password, privilege, enabled));
  EXPECT_EQ(Sent().size(), sent);
  // Even a write that the server refused may have changed the terminal.
  Answer(Reply(4114, -1));
  EXPECT_FALSE(FSDK->SetUserTZStr(1, 5, "2"));
  Answer(Reply(4155, 0, UserBuffer("5", "Qm9i", "0", "0", "2", "0", "0")));
  QString tz;
  ASSERT_TRUE(FSDK->GetUserTZStr(1, 5, tz));
  EXPECT_EQ(tz, "2");
}

TEST_F(PushSDK, BrokenUserRowsFail) {
  struct TCase {
    std::string Data;
  } cases[] = {
      {"{\"Buffer\":\"\"}"},
      {"{\"Buffer\":\"UID,Pin\\r\\n\"}"},
      {"{\"Buffer\":\"h\\r\\n0,5,QQ==,,,1,0,0,0,0\"}"},                   // ten fields
      {"{\"Buffer\":\"h\\r\\n0,5,QQ==,,,1,0,0,0,0,0,0,1,0,x,y\"}"},      // too short for the windows
      {"{\"Buffer\":\"h\\r\\n0,9,QQ==,,,1,0,0,0,0,0,0,1,0,x,y,1,0,0\"}"}, // another user's row
      {"{\"Other\":1}"},
  };
  for (const TCase &c : cases) {
    Answer(Reply(4155, 0, c.Data));
    QString name, password;
    int privilege;
    bool enabled;
    EXPECT_FALSE(FSDK->SSR_GetUserInfo(1, "5", name, password, privilege, enabled)) << c.Data;
  }
  QString name, password;
  int privilege;
  bool enabled;
  const size_t sent = Sent().size();
  EXPECT_FALSE(FSDK->SSR_GetUserInfo(1, "five", name, password, privilege, enabled));
  EXPECT_EQ(Sent().size(), sent);
}

TEST_F(PushSDK, LogCursors) {
  // A failed read leaves an empty log: nothing to walk.
  Answer("[]");
  EXPECT_FALSE(FSDK->ReadGeneralLogData(1));
  QString user;
  int v, io, y, mo, d, h, mi, s, w;
  EXPECT_FALSE(FSDK->SSR_GetGeneralLogData(1, user, v, io, y, mo, d, h, mi, s, w));

  Answer(Reply(4136, 0,
               "[{\"dwEnrollNumber\":\"17\",\"dwVerifyMode\":1,\"dwInOutMode\":0,\"dwYear\":2024,\"dwMonth\":5,"
               "\"dwDay\":6,\"dwHour\":7,\"dwMinute\":8,\"dwSecond\":9,\"dwWorkCode\":0,\"dwAlcoValue\":-1},"
               "{\"dwEnrollNumber\":\"18\",\"dwVerifyMode\":15,\"dwInOutMode\":1,\"dwYear\":2024,\"dwMonth\":5,"
               "\"dwDay\":6,\"dwHour\":7,\"dwMinute\":8,\"dwSecond\":10,\"dwWorkCode\":0,\"dwAlcoValue\":44,"
               "\"Nested\":{\"x\":1}}]"));
  ASSERT_TRUE(FSDK->ReadGeneralLogData(1));
  ASSERT_TRUE(FSDK->SSR_GetGeneralLogData(1, user, v, io, y, mo, d, h, mi, s, w));
  EXPECT_EQ(user, "17");
  EXPECT_EQ(QList<int>({v, io, y, mo, d, h, mi, s, w}), QList<int>({1, 0, 2024, 5, 6, 7, 8, 9, -1}));
  ASSERT_TRUE(FSDK->SSR_GetGeneralLogData(1, user, v, io, y, mo, d, h, mi, s, w));
  EXPECT_EQ(user, "18");
  EXPECT_EQ(w, 44);
  EXPECT_FALSE(FSDK->SSR_GetGeneralLogData(1, user, v, io, y, mo, d, h, mi, s, w));
  EXPECT_FALSE(FSDK->SSR_GetGeneralLogData(1, user, v, io, y, mo, d, h, mi, s, w));

  Answer(Reply(4140, 0,
               "[{\"dwTMachineNumber\":1,\"dwSEnrollNumber\":3,\"Params4\":4,\"Params1\":1,\"Params2\":2,"
               "\"Params3\":3,\"dwManipulation\":5,\"dwYear\":2024,\"dwMonth\":1,\"dwDay\":2,\"dwHour\":3,"
               "\"dwMinute\":4,\"dwSecs\":5,\"OpWho\":\"3\"},{\"dwTMachineNumber\":1}]"));
  ASSERT_TRUE(FSDK->ReadSuperLogData(1, 11));
  int tm, who, p4, p1, p2, m, p3, sec;
  QString opWho = "untouched";
  ASSERT_TRUE(FSDK->GetSuperLogData2(1, tm, who, p4, p1, p2, m, p3, y, mo, d, h, mi, sec, opWho, 11));
  EXPECT_EQ(QList<int>({tm, who, p4, p1, p2, m, p3, y, mo, d, h, mi, sec}),
            QList<int>({1, 3, 4, 1, 2, 5, 3, 2024, 1, 2, 3, 4, 5}));
  EXPECT_EQ(opWho, "untouched");
  // A record with members missing fails.
  EXPECT_FALSE(FSDK->GetSuperLogData2(1, tm, who, p4, p1, p2, m, p3, y, mo, d, h, mi, sec));
  EXPECT_EQ(LastLines(), (QStringList{"CommandID=4140", "DeviceID=777"}));
}

TEST_F(PushSDK, FingerTemplatesAndFixedAnswers) {
  const std::string rows = "{\"Buffer\":\"Pin,Valid,Duress,Type,MajorVer,MinorVer,Format,No,Index,Tmp\\r\\n"
                           "5,1,0,1,10,0,0,0,0,TPL0\\r\\n5,1,0,1,10,0,0,0,1,TPL1\"}";
  Answer(Reply(4155, 0, rows));
  Answer(Reply(4155, 0, rows));
  QString tpl;
  int length = 0, flag = 7;
  ASSERT_TRUE(FSDK->SSR_GetUserTmpStr(1, "5", 6, tpl, length));
  EXPECT_EQ(tpl, "TPL0");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(LastLines().mid(2), (QStringList{"TableName=Pers_Biotemplate", "FiledNames=*", "Filter=Type=1\tPin=5"}));
  ASSERT_TRUE(FSDK->GetUserTmpExStr(1, "5", 1, flag, tpl, length));
  EXPECT_EQ(tpl, "TPL0");
  EXPECT_EQ(flag, 7);
  // Answered here without a request.
  const size_t sent = Sent().size();
  int value = 0;
  ASSERT_TRUE(FSDK->GetDeviceInfo(1, 9, value));
  EXPECT_EQ(value, 1);
  QString sdk;
  ASSERT_TRUE(FSDK->GetSDKVersion(sdk));
  EXPECT_EQ(sdk, "1");
  EXPECT_TRUE(FSDK->IsTFTMachine(1));
  EXPECT_FALSE(FSDK->StartEnroll(1, 0));
  // No file reaches a terminal through the device server: a firmware update is not done.
  EXPECT_FALSE(FSDK->UpdateFirmware("/tmp/x.cfg"));
  EXPECT_FALSE(FSDK->SendFile(1, "/tmp/x.tgz"));
  EXPECT_EQ(Sent().size(), sent);
  // The enrolment starts are answered "[]": the value comes later as an event.
  Answer("[]");
  EXPECT_FALSE(FSDK->StartEnrollCard());
  EXPECT_EQ(LastLines()[0], "CommandID=4201");
}

TEST_F(PushSDK, ConnectionAndRestart) {
  const size_t before = Sent().size();
  ASSERT_TRUE(FSDK->Connect_Net("ignored", 1));
  EXPECT_EQ(Sent().size(), before);
  Answer(Reply(4203));
  FSDK->Disconnect();
  EXPECT_EQ(LastLines().mid(2), (QStringList{"Value=0"}));
  Answer(Reply(4157));
  ASSERT_TRUE(FSDK->RestartDevice(1));
  EXPECT_TRUE(FSDK->Restarted());
  const size_t after = Sent().size();
  FSDK->Disconnect();
  EXPECT_EQ(Sent().size(), after);
  // A new address replaces the client: the next command goes to the new server.
  TScriptedResponder other;
  other.Enqueue("/gatrix/transmit", Reply(4108));
  FSDK->SetServerAddress(QString("http://127.0.0.1:%1").arg(other.Port()));
  EXPECT_EQ(FSDK->GetServerAddress(), QString("http://127.0.0.1:%1").arg(other.Port()));
  EXPECT_TRUE(FSDK->SSR_StopAlarm(1));
  EXPECT_EQ(other.RequestsTo("/gatrix/transmit").size(), 1u);
}

TEST(PushRespoce, FlattensDataAndReadsTyped) {
  TZKPushRespoce r;
  r.ParseResponce("[{\"CommandID\":4121,\"DeviceID\":-5,\"Result\":0,\"Param\":250,"
                  "\"Data\":{\"a\":1,\"b\":\"x\",\"c\":true,\"n\":{\"z\":1},\"l\":[1]}},{\"CommandID\":9}]");
  EXPECT_EQ(r.CommandID(), 4121);
  EXPECT_EQ(r.DeviceID(), -5);
  EXPECT_EQ(r.Param(), "250");
  EXPECT_EQ(r.Data(), "{\"a\":1,\"b\":\"x\",\"c\":true}");
  int i = 0;
  QString s;
  bool b = false;
  EXPECT_TRUE(r.getInteger("a", i));
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(r.getString("a", s));
  EXPECT_TRUE(r.getString("b", s));
  EXPECT_TRUE(r.getBoolean("c", b));
  EXPECT_FALSE(r.getInteger("n", i));
  EXPECT_FALSE(r.getInteger("missing", i));

  TZKPushRespoce arr;
  arr.ParseResponce("[{\"Param\":\"p\",\"Data\":[{\"x\":1},5,{\"x\":2}]}]");
  EXPECT_EQ(arr.Param(), "p");
  EXPECT_EQ(arr.Data(), "[{\"x\":1},{\"x\":2}]");
  EXPECT_EQ(arr.getCount(), 2);
  EXPECT_FALSE(arr.getInteger("x", i));
  arr.SetItemIndex(1);
  EXPECT_TRUE(arr.getInteger("x", i));
  EXPECT_EQ(i, 2);
  arr.SetItemIndex(2);
  EXPECT_FALSE(arr.getInteger("x", i));
  TZKPushRespoce copy;
  copy.CopyValue(arr);
  EXPECT_EQ(copy.ItemIndex(), 2);

  TZKPushRespoce none;
  none.ParseResponce("[{\"Data\":[]}]");
  EXPECT_EQ(none.Param(), "-1");
  EXPECT_EQ(none.getCount(), 0);
  none.ParseResponce("{\"CommandID\":1}");
  EXPECT_EQ(none.CommandID(), 0);
}

TEST(PushRespoce, EventListsKeepNestedData) {
  TTZKPushRespoceList list("[{\"CommandID\":4099,\"DeviceID\":0,\"Result\":0},"
                           "{\"CommandID\":31,\"DeviceID\":12,\"Result\":0,\"Param\":65787,"
                           "\"Data\":{\"Count\":1,\"Device0\":{\"Token\":12}}},"
                           "{\"CommandID\":142,\"DeviceID\":12,\"Param\":\"0\",\"Data\":\"QR&1\"},7]");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItem(0)->CommandID(), 4099);
  EXPECT_EQ(list.GetItem(0)->Param(), "-1");
  EXPECT_EQ(list.GetItem(1)->Param(), "65787");
  EXPECT_EQ(list.GetItem(1)->Data(), "{\"Count\":1,\"Device0\":{\"Token\":12}}");
  EXPECT_EQ(list.GetItem(2)->Data(), "QR&1");
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  list.ParseResponce(" [] ");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ItemIndex(), -1);
}

TEST_F(PushSDK, BinaryTemplatesGoThroughTheServersTemplateCommands) {
  const QByteArray raw("\x01\x02\x03\xff face", 9);
  const QString text = QString::fromLatin1(raw.toBase64());
  // Writes: the bytes as Base64 in the text command of the same template.
  Answer(Reply(4184));
  ASSERT_TRUE(FSDK->SetUserFace(1, "5", 50, raw + QByteArray("tail"), int(raw.size())));
  EXPECT_EQ(LastLines().value(0), "CommandID=4184");
  EXPECT_EQ(LastLines().mid(2), (QStringList{"dwEnrollNumber=5", "dwFaceIndex=50",
                                      "TmpData=" + text, "TmpLength=" + QString::number(text.size())}));
  Answer(Reply(4179));
  ASSERT_TRUE(FSDK->SetUserPalm(1, "6", raw, int(raw.size())));
  EXPECT_EQ(LastLines().value(0), "CommandID=4179");
  EXPECT_EQ(LastLines().mid(2), (QStringList{"dwEnrollNumber=6", "TmpData=" + text,
                                      "TmpLength=" + QString::number(text.size())}));
  Answer(Reply(4176));
  ASSERT_TRUE(FSDK->SetUserTmpStr(1, 7, 3, "TPL"));
  EXPECT_EQ(LastLines().value(0), "CommandID=4176");
  EXPECT_EQ(LastLines().mid(2), (QStringList{"dwEnrollNumber=7", "dwFingerIndex=3",
                                      "Flag=1", "TmpData=TPL"}));
  // A write the server refuses, or a template that is not there, is no success.
  const size_t sent = Sent().size();
  Answer(Reply(4184, -1));
  EXPECT_FALSE(FSDK->SetUserFace(1, "5", 50, raw, int(raw.size())));
  EXPECT_FALSE(FSDK->SetUserFace(1, "5", 50, raw, 0));
  EXPECT_FALSE(FSDK->SetUserPalm(1, "5", raw, int(raw.size()) + 1));
  EXPECT_EQ(Sent().size(), sent + 1);

  // Reads: the text command's template, decoded into the caller's buffer.
  Answer(Reply(4182, 0, "{\"TmpData\":\"" + text.toStdString() + "\",\"TmpLength\":" + std::to_string(text.size()) + "}"));
  QByteArray buffer(31000, '\0');
  int length = int(buffer.size());
  ASSERT_TRUE(FSDK->GetUserFace(1, "5", 50, buffer, length));
  EXPECT_EQ(LastLines().value(0), "CommandID=4182");
  EXPECT_EQ(LastLines().mid(2), (QStringList{"dwEnrollNumber=5"}));
  EXPECT_EQ(length, raw.size());
  EXPECT_EQ(buffer.left(length), raw);
  EXPECT_EQ(buffer.size(), 31000);
  Answer(Reply(4177, 0, "{\"TmpData\":\"" + text.toStdString() + "\",\"TmpLength\":" + std::to_string(text.size()) + "}"));
  QByteArray palm(66000, '\0');
  length = 65536;
  ASSERT_TRUE(FSDK->GetUserPalm(1, "6", palm, length));
  EXPECT_EQ(palm.left(length), raw);
  // No template, or one larger than the buffer: false.
  Answer(Reply(4182));
  length = int(buffer.size());
  EXPECT_FALSE(FSDK->GetUserFace(1, "5", 50, buffer, length));
  Answer(Reply(4182, 0, "{\"TmpData\":\"" + text.toStdString() + "\",\"TmpLength\":1}"));
  QByteArray small(4, '\0');
  length = 4;
  EXPECT_FALSE(FSDK->GetUserFace(1, "5", 50, small, length));
}
