// The clearings that keep the administrators keep them on both terminal kinds: the server keeps
// the administrators a terminal reports, and writes them back after the clearing ("CLEAR DATA";
// on the access-control kind its own deletions and user lines).
#include "core_fixture.h"

using namespace e2e;

namespace {

pushemu::TPushUser User(const std::string &aPin, const std::string &aName, const std::string &aPrivilege) {
  pushemu::TPushUser u;
  u.Pin = aPin;
  u.Name = aName;
  u.Privilege = aPrivilege;
  u.Password = "4321";
  return u;
}

} // namespace

TEST_F(CoreCommands, ClearingsThatKeepAdministratorsKeepThem) {
  StartBoth({}, [](pushemu::TPushTerminalEmulator &t, bool) { t.AddUser(User("50", "Boss", "14")); });
  // One more administrator, made through the server on the attendance terminal (the terminal is
  // then asked for it).
  EXPECT_EQ(Send(FAtt, 4110, {{"dwEnrollNumber", "51"}, {"Name", "Chief"}, {"Password", "77"}, {"Privilege", "14"}, {"Enabled", "1"}})
                .Body,
            Result(4110, FAtt, 0));
  for (TKindTerminal *t : Both()) Barrier(*t);

  struct TClear {
    const char *Name;
    std::function<void(TKindTerminal &)> Run;
  };
  const TClear clears[] = {
      {"4102", [&](TKindTerminal &t) { EXPECT_EQ(Send(t, 4102).Body, Result(4102, t, 0)); }},
      {"4100 with DataFlag 5", [&](TKindTerminal &t) { EXPECT_EQ(Send(t, 4100, {{"DataFlag", "5"}}).Body, Result(4100, t, 0)); }},
      {"core command 25", [&](TKindTerminal &t) { Core().ReceiveGet(25, t.Token); }},
  };
  for (const TClear &c : clears)
    for (TKindTerminal *t : Both()) {
      const std::string what = std::string(c.Name) + " on " + t->Kind;
      // An ordinary user made at the terminal, known to the server: the clearing takes it away.
      t->Terminal->AddUser(User("7", "Ann", "0"), true);
      ASSERT_TRUE(WaitUntil([&] { return TerminalDB(t->SN).Count("USER", "Pin=7") == 1; })) << what;
      std::vector<std::pair<std::string, std::string>> admins = {{"50", "Boss"}};
      if (t->Att) admins.push_back({"51", "Chief"});
      const std::string tag = "admusr" + std::to_string(admins.size());
      const size_t cleared = CommandTexts(*t->Terminal, "cleardt").size();
      const size_t written = CommandTexts(*t->Terminal, tag).size();
      c.Run(*t);
      // One line, "CLEAR DATA"; the access-control kind empties its five user tables.
      ASSERT_TRUE(WaitUntil([&] { return CommandTexts(*t->Terminal, "cleardt").size() == cleared + (t->Att ? 1 : 5); })) << what;
      Barrier(*t);
      // The administrators go back to the terminal, each as the server knew it (the access-control
      // kind in its own lines, with its windows), and stay in the server's copy.
      const std::vector<std::string> lines = CommandTexts(*t->Terminal, tag);
      const size_t perAdmin = t->Att ? 1 : 3;
      ASSERT_EQ(lines.size(), written + perAdmin * admins.size()) << what;
      for (size_t i = 0; i < admins.size(); ++i) {
        const auto &[pin, name] = admins[i];
        const std::string &line = lines[written + perAdmin * i];
        if (t->Att)
          EXPECT_TRUE(StartsWith(line, "DATA UPDATE USERINFO PIN=" + pin + "\tName=" + name + "\tPri=14\t")) << line;
        else
          EXPECT_EQ(line, "DATA UPDATE user Pin=" + pin + "\tName=" + name + "\tPassword=4321\tCardNo=\tPrivilege=14\tDisable=0");
        EXPECT_TRUE(WaitUntil([&] { return TerminalDB(t->SN).Count("USER", "Pin=" + pin + " AND Pri=14") == 1; }))
            << pin << " after " << what;
      }
      EXPECT_EQ(TerminalDB(t->SN).Count("USER", "Pin=7"), 0) << what;
      // The terminal carries out the clearing: only the administrators are left, as they were.
      EXPECT_FALSE(t->Terminal->FindUser("7")) << what;
      for (const auto &[pin, name] : admins) {
        const std::optional<pushemu::TPushUser> u = t->Terminal->FindUser(pin);
        ASSERT_TRUE(u) << pin << " after " << what;
        EXPECT_EQ(u->Privilege, "14") << pin << " after " << what;
        EXPECT_EQ(u->Name, name) << pin << " after " << what;
      }
      EXPECT_EQ(t->Terminal->Users().size(), admins.size()) << what;
      if (t->Att) continue;
      // With the window it had (none of its own: window 1, as the attendance kind's group gives it).
      std::vector<std::string> zones;
      for (const pushemu::TFieldList &row : t->Terminal->TableRows("userauthorize"))
        if (pushemu::FieldValue(row, "Pin") == "50") zones.push_back(pushemu::FieldValue(row, "AuthorizeTimezoneId"));
      EXPECT_EQ(zones, std::vector<std::string>{"1"}) << what;
      for (const pushemu::TCommandRecord &r : t->Terminal->Commands()) EXPECT_NE(r.Return, -1004) << r.Text;
    }
}
