// Terminal tables as SDK texts, log reads and clearing end to end, on an attendance and an
// access-control terminal, against what the terminals uploaded into the server's databases.
#include "commands_fixture.h"

#include <QJsonDocument>

using namespace e2e;

namespace {

// The answer is JSON as a strict reader takes it (no number with leading zeros, say).
bool StrictJSON(const std::string &aText) {
  QJsonParseError e;
  QJsonDocument::fromJson(QByteArray::fromStdString(aText), &e);
  return e.error == QJsonParseError::NoError;
}

void Prepare(pushemu::TPushTerminalEmulator &t, bool aAtt) {
  const char *users[][4] = {{"1", "A", "", "0"}, {"2", "B", "123", "0"}, {"3", "Boss", "", "14"}};
  for (const auto &u : users) {
    pushemu::TPushUser user;
    user.Pin = u[0];
    user.Name = u[1];
    user.Card = u[2];
    user.Privilege = u[3];
    t.AddUser(user);
  }
  if (aAtt) {
    // One operation-log upload: the operation first, then the enrolled finger.
    t.AddOperLog({4, "14", "2024-05-06 07:08:09", "0", "1", "2", "3"});
    t.AddAttLog({"1", "2024-05-06 07:08:09", 0, 15, "0"});
    t.AddAttLog({"0", "2024-05-06 07:08:19", 0, 1, "0"});
  }
  pushemu::TPushTemplate finger;
  finger.Pin = "1";
  finger.Tmp = "FINGER1";
  // The attendance terminal sends what is enrolled on it; the access-control one answers the query.
  t.AddTemplate(finger, aAtt);
  if (!aAtt) {
    for (const char *pin : {"1", "2"}) {
      pushemu::TPushRtEvent e;
      e.Pin = pin;
      e.Time = "2024-05-06 07:08:09";
      t.AddRtLog(e);
    }
  }
}

// The records of a log answer.
size_t Records(const std::string &aReply, const char *aKey) {
  size_t n = 0;
  for (size_t p = aReply.find(aKey); p != std::string::npos; p = aReply.find(aKey, p + 1)) ++n;
  return n;
}

} // namespace

TEST_F(ClientCommands, TableCommands) {
  StartBoth({}, Prepare);
  // What the terminals uploaded, the administrator included.
  for (TKindTerminal *t : Both())
    ASSERT_TRUE(WaitUntil([&] { return TerminalDB(t->SN).Count("USER") == 3 && TerminalDB(t->SN).Count("FP") == 1; })) << t->Kind;
  const TCommandCase cases[] = {
      {"count users", 4154, {{"TableName", "user"}, {"Filter", "*"}}, 0, 0, "{\"Count\":3}", "{\"Count\":3}", {}},
      {"count users with a card", 4154, {{"TableName", "USER"}, {"Filter", "CardNo="}}, 0, 0, "{\"Count\":1}", "{\"Count\":1}", {}},
      {"count fingerprints", 4154, {{"TableName", "Pers_Biotemplate"}, {"Filter", "TYPE=1"}}, 0, 0, "{\"Count\":1}",
       "{\"Count\":1}", {}},
      {"count with a user condition", 4154, {{"TableName", "USER"}, {"Filter", "CardNo=123\tPin=2"}}, 0, 0, "{\"Count\":1}",
       "{\"Count\":1}", {}},
      {"count of another table", 4154, {{"TableName", "TRANSACTION"}, {"Filter", "*"}}, 0, 0, "{\"Count\":0}", "{\"Count\":0}", {}},
      {"a filter that is no condition", 4154, {{"TableName", "USER"}, {"Filter", "1=1"}}, -1, -1, "", "", {}},
      {"a filter on a column nobody has", 4155, {{"TableName", "USER"}, {"Filter", "Secret=1"}}, -1, -1, "", "", {}},
      {"users as text", 4155, {{"TableName", "USER"}, {"Filter", "*"}, {"FiledNames", "Pin,Name,CardNo"}}, 0, 0,
       "{\"Buffer\":\"Pin,Name,CardNo\\r\\n1,QQ==,\\r\\n2,Qg==,123\\r\\n3,Qm9zcw==,\"}",
       "{\"Buffer\":\"Pin,Name,CardNo\\r\\n1,QQ==,\\r\\n2,Qg==,123\\r\\n3,Qm9zcw==,\"}", {}},
      {"one user, the filter's value bound", 4155, {{"TableName", "USER"}, {"Filter", "Pin=2 OR 1=1"}, {"FiledNames", "Pin"}}, 0,
       0, "{\"Buffer\":\"\"}", "{\"Buffer\":\"\"}", {}},
      {"fingerprints as text", 4155, {{"TableName", "PERS_BIOTEMPLATE"}, {"Filter", "TYPE=1\tPIN=1"}, {"FiledNames", "Pin,Index,Tmp"}},
       0, 0, "{\"Buffer\":\"Pin,Index,Tmp\\r\\n1,0,FINGER1\"}", "{\"Buffer\":\"Pin,Index,Tmp\\r\\n1,0,FINGER1\"}", {}},
      {"enrolment user removed first", 4154, {{"TableName", "USER"}, {"Filter", "*"}}, 0, 0, "{\"Count\":3}", "{\"Count\":3}",
       {{"DEL_USR", "DATA DELETE BIODATA Pin=2147483647"},
        {"DEL_USR", "DATA DELETE BIOPHOTO PIN=2147483647"},
        {"DEL_USR", "DATA DELETE FINGERTMP PIN=2147483647"},
        {"DEL_USR", "DATA DELETE USERINFO PIN=2147483647"}},
       {{{"DEL_USR", "DATA DELETE userauthorize Pin=2147483647"},
         {"DEL_USR", "DATA DELETE templatev10 Pin=2147483647"},
         {"DEL_USR", "DATA DELETE biodata Pin=2147483647"},
         {"DEL_USR", "DATA DELETE biophoto Pin=2147483647"},
         {"DEL_USR", "DATA DELETE user Pin=2147483647"}}}},
      {"no pending log record", 4137, {}, -1, -1, "", "", {}},
      {"no pending log record", 4138, {}, -1, -1, "", "", {}},
      {"no pending log record", 4141, {}, -1, -1, "", "", {}},
      {"no pending log record", 4142, {}, -1, -1, "", "", {}},
  };
  // The enrolment user is removed only from a terminal that has it: an enrolment cut short left it.
  RunCases(cases, [&](const TCommandCase &c, TKindTerminal &t) {
    if (std::string(c.Name) != "enrolment user removed first") return;
    pushemu::TPushUser left;
    left.Pin = "2147483647";
    t.Terminal->AddUser(left, true);
    EXPECT_TRUE(WaitUntil([&] { return TerminalDB(t.SN).Count("USER", "Pin=2147483647") == 1; })) << t.Kind;
  });
  // The clean-up names the enrolment user whole, in each kind's own lines: no other user is touched.
  for (TKindTerminal *t : Both()) {
    Barrier(*t);
    for (const std::string &line : CommandTexts(*t->Terminal, "DEL_USR"))
      EXPECT_NE(line.find("2147483647"), std::string::npos) << t->Kind << ": " << line;
    EXPECT_TRUE(t->Terminal->FindUser("1").has_value()) << t->Kind;
  }
  EXPECT_TRUE(NoCommandWith(FAcc, "USERINFO"));
  // A table that is not served: an empty body, not JSON.
  for (TKindTerminal *t : Both()) {
    const TGatrixResponse r = Send(*t, 4155, {{"TableName", "TRANSACTION"}, {"Filter", "*"}});
    EXPECT_TRUE(r.Answered) << t->Kind;
    EXPECT_EQ(r.Status, 200) << t->Kind;
    EXPECT_EQ(r.Body, "") << t->Kind;
  }
  // Time windows: the access-control kind has its 50 at every opening.
  EXPECT_EQ(Send(FAtt, 4155, {{"TableName", "ACCTIMEZONE"}, {"Filter", ""}, {"FiledNames", "ID,SunEnd"}}).Body,
            Result(4155, FAtt, 0, "{\"Buffer\":\"\"}"));
  const std::string zones = Send(FAcc, 4155, {{"TableName", "ACCTIMEZONE"}, {"Filter", ""}, {"FiledNames", "ID,SunEnd"}}).Body;
  EXPECT_EQ(zones.find("{\"Buffer\":\"ID,SunEnd\\r\\n1,2359\\r\\n2,0\\r\\n3,0"), zones.find("{\"Buffer\":")) << zones;
  EXPECT_NE(zones.find("\\r\\n50,0\"}}]"), std::string::npos) << zones;
}

// A disabled user, as each kind keeps it (the attendance kind an odd privilege, the access-control
// kind "Disable=1" beside an even one), reads as the SDK's user table gives it: privilege 1, and
// counted by that privilege.
TEST_F(ClientCommands, ADisabledUserReadsAsDisabledOnBothKinds) {
  StartBoth({}, [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    for (const char *pin : {"1", "2", "3"}) {
      pushemu::TPushUser user;
      user.Pin = pin;
      user.Name = std::string("U") + pin;
      if (std::string(pin) == "2") (aAtt ? user.Privilege : user.Disable) = "1";
      if (std::string(pin) == "3") user.Privilege = "14";
      t.AddUser(user);
    }
  });
  for (TKindTerminal *t : Both())
    ASSERT_TRUE(WaitUntil([&] { return TerminalDB(t->SN).Count("USER") == 3; })) << t->Kind;
  const std::string users = "{\"Buffer\":\"Pin,Pri\\r\\n1,0\\r\\n2,1\\r\\n3,14\"}";
  const TCommandCase cases[] = {
      {"privileges", 4155, {{"TableName", "user"}, {"Filter", "*"}, {"FiledNames", "Pin,Pri"}}, 0, 0, users, users, {}},
      {"the disabled user", 4155, {{"TableName", "user"}, {"Filter", "Pri=1"}, {"FiledNames", "Pin"}}, 0, 0,
       "{\"Buffer\":\"Pin\\r\\n2\"}", "{\"Buffer\":\"Pin\\r\\n2\"}", {}},
      {"count of active users", 4154, {{"TableName", "user"}, {"Filter", "Pri=0"}}, 0, 0, "{\"Count\":1}", "{\"Count\":1}", {}},
      {"count of disabled users", 4154, {{"TableName", "user"}, {"Filter", "Pri=1"}}, 0, 0, "{\"Count\":1}", "{\"Count\":1}", {}},
      {"count of administrators", 4154, {{"TableName", "user"}, {"Filter", "Pri=14"}}, 0, 0, "{\"Count\":1}", "{\"Count\":1}", {}},
  };
  RunCases(cases);
}

TEST_F(ClientCommands, LogAndClearingCommands) {
  StartBoth({}, Prepare);
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("AttLog") == 2 && TerminalDB(FAtt.SN).Count("OpLog") >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAcc.SN).Count("AttLog") == 2; }));
  // The logs as SDK records.
  const std::string att = Send(FAtt, 4136).Body;
  EXPECT_NE(att.find("{\"dwEnrollNumber\":\"1\",\"dwVerifyMode\":15,\"dwInOutMode\":7,\"dwYear\":2024,\"dwMonth\":5,"
                     "\"dwDay\":6,\"dwHour\":7,\"dwMinute\":8,\"dwSecond\":9,\"dwWorkCode\":0,\"dwAlcoValue\":-1}"),
            std::string::npos)
      << att;
  EXPECT_NE(att.find("{\"dwEnrollNumber\":\"0\",\"dwVerifyMode\":1,\"dwInOutMode\":253,"), std::string::npos) << att;
  EXPECT_EQ(Records(att, "dwEnrollNumber"), 2u) << att;
  const std::string acc = Send(FAcc, 4136).Body;
  EXPECT_EQ(Records(acc, "dwEnrollNumber"), 2u) << acc;
  const std::string oplog = Send(FAtt, 4140).Body;
  for (const std::string *answer : {&att, &acc, &oplog}) EXPECT_TRUE(StrictJSON(*answer)) << *answer;
  EXPECT_NE(oplog.find("{\"dwTMachineNumber\":1,\"dwSEnrollNumber\":0,\"Params4\":14,\"Params1\":1,\"Params2\":2,\"Params3\":3,"
                       "\"dwManipulation\":4,\"dwYear\":2024,\"dwMonth\":5,\"dwDay\":6,\"dwHour\":7,\"dwMinute\":8,"
                       "\"dwSecs\":9,\"OpWho\":\"0\"}"),
            std::string::npos)
      << oplog;

  // Clearing the access log: on the terminal and locally; the read position starts again.
  for (TKindTerminal *t : Both()) {
    EXPECT_EQ(Send(*t, 4109).Body, Result(4109, *t, 0));
    EXPECT_TRUE(WaitCommand(*t->Terminal, "cleardt", "CLEAR LOG")) << t->Kind;
    EXPECT_TRUE(WaitUntil([&] { return TerminalDB(t->SN).Count("AttLog") == 0; })) << t->Kind;
    EXPECT_TRUE(WaitUntil([&] { return TerminalDB(t->SN).Count("PolvarMaxLogs", "ID=0 AND AttLog=0") == 1; })) << t->Kind;
    EXPECT_EQ(Send(*t, 4136).Body, Result(4136, *t, 0, "[]")) << t->Kind;
  }
  // A record after the clearing is delivered, and only it.
  FAtt.Terminal->AddAttLog({"5", "2024-05-07 08:00:00", 1, 1, "0"});
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("AttLog") == 1; }));
  const std::string after = Send(FAtt, 4136).Body;
  EXPECT_EQ(Records(after, "dwEnrollNumber"), 1u) << after;
  EXPECT_NE(after.find("\"dwEnrollNumber\":\"5\""), std::string::npos) << after;

  // The operation log is cleared locally only.
  const size_t sent = CommandTexts(*FAtt.Terminal, "cleardt").size();
  EXPECT_EQ(Send(FAtt, 4116).Body, Result(4116, FAtt, 0));
  EXPECT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("OpLog") == 0; }));
  EXPECT_EQ(Send(FAtt, 4140).Body, Result(4140, FAtt, 0, "[]"));
  EXPECT_EQ(Send(FAtt, 4100, {{"DataFlag", "2"}}).Body, Result(4100, FAtt, 0));
  Barrier(FAtt);
  EXPECT_EQ(CommandTexts(*FAtt.Terminal, "cleardt").size(), sent);
  EXPECT_EQ(Send(FAtt, 4100, {{"DataFlag", "1"}}).Body, Result(4100, FAtt, 0));
  Barrier(FAtt);
  EXPECT_EQ(CommandTexts(*FAtt.Terminal, "cleardt").size(), sent + 1);

  // Clearing the user data keeps the administrators, without the server's own row hash; the
  // access-control kind empties its user tables and takes the administrator in its own lines.
  for (TKindTerminal *t : Both()) {
    EXPECT_EQ(Send(*t, 4102).Body, Result(4102, *t, 0));
    EXPECT_TRUE(WaitCommand(*t->Terminal, "cleardt", t->Att ? "CLEAR DATA" : "DATA DELETE user *")) << t->Kind;
    Barrier(*t);
    const std::vector<std::string> admins = CommandTexts(*t->Terminal, "admusr1");
    ASSERT_EQ(admins.size(), t->Att ? 1u : 3u) << t->Kind;
    EXPECT_EQ(admins[0].rfind(t->Att ? "DATA UPDATE USERINFO PIN=3\t" : "DATA UPDATE user Pin=3\t", 0), 0u) << admins[0];
    EXPECT_NE(admins[0].find("\tName=Boss\t"), std::string::npos) << admins[0];
    EXPECT_EQ(admins[0].find("hash="), std::string::npos) << admins[0];
    EXPECT_TRUE(WaitUntil([&] { return TerminalDB(t->SN).Count("USER") == 1 && TerminalDB(t->SN).Count("USER", "Pin=3") == 1; }))
        << t->Kind;
    EXPECT_EQ(TerminalDB(t->SN).Count("FP"), 0) << t->Kind;
  }
}
