// Key synchronisation, template packages and delta keys end to end: the real server, the Polvar
// core played by the client tool (it polls its events and answers template requests with
// packages), and an emulated attendance terminal. Every line the terminal receives, every event
// and every progress text the core sees are checked.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "client_fixture.h"

using namespace e2e;

namespace {

// The key lines and the template packages both take their checksums from here, so a template
// announced in a key line and the one delivered later by Core() carry the same value.
std::string Crc(const std::string &aText) { return TGatrixTestClient::Crc32(aText); }

// The server's texts come in the Windows-1251 code page; the Cyrillic letters as UTF-8.
std::string Utf8(const std::string &aAnsi) {
  std::string r;
  // The loop variable has to be unsigned: with a signed char the bytes from 0x80 up would be
  // negative and pass for ASCII.
  for (unsigned char b : aAnsi) {
    // Bytes 0xC0 to 0xFF are the letters А to я in Unicode order, while Ё and ё lie outside that
    // run and are mapped singly. Other high bytes become '?'. For example 0xCF gives 0x410 + 0x0F
    // = 0x41F, the letter П, written below as D0 9F.
    unsigned cp = b < 0x80 ? b : b >= 0xC0 ? 0x410 + (b - 0xC0) : b == 0xA8 ? 0x401 : b == 0xB8 ? 0x451 : '?';
    if (cp < 0x80) {
      r += char(cp);
    } else {
      // Two bytes are enough, since the highest code point produced above is 0x451, well under the
      // 0x800 where a third byte begins.
      r += char(0xC0 | (cp >> 6));
      r += char(0x80 | (cp & 0x3F));
    }
  }
  return r;
}

std::vector<std::string> Objects(const std::string &aText) { return TGatrixTestClient::SplitEvents(aText); }

long long Command(const std::string &aEvent) { return JsonNumber(aEvent, "CommandID"); }

// The text Param of an event 3000.
std::string Text(const std::string &aEvent) {
  const std::string key = "\"Param\":\"";
  const size_t p = aEvent.find(key);
  // The 2 taken off is the closing quote and brace, so Param must be the last field of the event.
  // An event whose Param is a number has no such key and gives an empty string.
  return p == std::string::npos ? std::string() : aEvent.substr(p + key.size(), aEvent.size() - p - key.size() - 2);
}

std::vector<int> DataIDs(const std::string &aEvent) { return TGatrixTestClient::DataNumbers(aEvent); }

// Fifteen columns, in the order in which TCoreKey::Line() writes its values; a change to one needs
// the same change to the other.
const std::string cHeader = "ID,Owner,Enabled,level,Start,Finish,AC,Passw,Card,sh1,sh2,sh3,FingerHash,FaceHash,PalmHash";
// A week without access: seven days of eight digits, start and finish as HHMM.
const std::string cClosed(56, '0');
std::string Repeat(const std::string &aPart, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += aPart;
  return r;
}
// The core's week begins on Monday, so the two closed days at the end are Saturday and Sunday. The
// terminal's window line begins with Sunday, which is why the expected texts below start with
// SunStart=0000.
const std::string cWorkDays = Repeat("08001700", 5) + Repeat("00000000", 2);

// One key as the core sends it. The tests fill it by position, so the order of the fields matters;
// those left out stay empty and Line() gives them their defaults.
struct TCoreKey {
  int ID;
  // Key 6 has 132 here and its line on the terminal says Verify=4; key 1 has 129 and gets
  // Verify=1.
  std::string AC; // verify mode + 128
  std::string Finger, Face, Palm;
  std::string Name;
  std::string Card;
  std::string Window;
  // An empty template is sent as hash 0 and an empty name becomes "Key" and the ID. Password, sh2
  // and sh3 are left blank. The dates are day first, and 01.02.2024 reaches the terminal as
  // 2024-02-01.
  std::string Line() const {
    return std::to_string(ID) + "," + (Name.empty() ? "Key" + std::to_string(ID) : Name) + ",1,0,01.02.2024,31.12.2024," + AC +
           ",," + Card + "," + Window + ",,," + (Finger.empty() ? "0" : Crc(Finger)) + "," + (Face.empty() ? "0" : Crc(Face)) +
           "," + (Palm.empty() ? "0" : Crc(Palm));
  }
};

} // namespace

// Plays the core against a real server and one emulated terminal. Start() brings all three up,
// Body() builds a key set and remembers its templates, and Core() polls events and serves those
// templates on request. The remaining helpers build expected events or filter what came back, so
// that a test can compare whole lists, order and repeats included.
class SyncE2E : public ClientServer {
protected:
  // Settings must be in place before the server starts, and aPrepare runs while the terminal is
  // being set up, so users it adds are there from the beginning.
  void Start(const std::string &aSettings = {}, const std::function<void(pushemu::TPushTerminalEmulator &)> &aPrepare = {},
             const QStringList &aFlags = {}) {
    if (!aSettings.empty()) WriteSettings(aSettings);
    StartServer(aFlags);
    FTerminal = &StartTerminal("EMUSYNC01", "127.0.0.1", "1", pushemu::TTerminalKind::Att, [&](pushemu::TPushTerminalEmulator &t) {
      t.SetOption("FaceFunOn", "1");
      t.SetOption("PvFunOn", "1");
      // The versions stand at the position of their biometric type, counted from 0: 10.0 at 1 for
      // fingers, 12.0 at 8 for palms, 58.1 at 9 for faces. The BIODATA lines expected below take
      // MajorVer and MinorVer from here, 58 and 1 for Type=9.
      t.SetOption("MultiBioVersion", "0:10.0:0:0:0:0:0:0:12.0:58.1");
      // Called last, so that a test can replace an option set above.
      if (aPrepare) aPrepare(t);
    });
    FCore = std::make_unique<TGatrixTestClient>(Client());
    const std::string list = WaitForTerminals(*FCore, 1);
    FToken = TokenOf(list, 1);
    ASSERT_FALSE(FToken.empty()) << list;
    // The core works on the terminals it chose.
    EXPECT_EQ(FCore->ReceiveGet(4098, "", {{"1", "push"}}).Body, "[]");
    // Clears the events of the start-up, so that the first event a test sees belongs to its own
    // run.
    Drain();
  }
  // Every event queued so far.
  std::vector<std::string> Drain() {
    std::vector<std::string> all;
    // Stops at the first empty answer; the limit of five polls keeps a steady flow of events from
    // holding the test here.
    for (int i = 0; i < 5; ++i) {
      const auto got = Objects(Utf8(FCore->Poll().Body));
      if (got.empty()) break;
      all.insert(all.end(), got.begin(), got.end());
    }
    return all;
  }
  // Polls the core's events until one with CommandID aUntil comes (bounded) and a little after
  // it, answering every template request from FTemplates. Finger requests are answered with
  // aFingersPerPackage keys at a time, each further package only once the terminal has been
  // sent the fingers before it (so that the rest is asked for again).
  std::vector<std::string> Core(long long aUntil, size_t aFingersPerPackage = 1000, int aMs = 60000) {
    std::vector<std::string> events;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    // Equal to end as long as aUntil has not been seen; the check further down relies on this to
    // set the shorter deadline once.
    auto after = end;
    int fingerPackages = 0;
    while (std::chrono::steady_clock::now() < std::min(end, after)) {
      for (const std::string &e : Objects(Utf8(FCore->Poll().Body))) {
        events.push_back(e);
        const long long cmd = Command(e);
        // The template requests: 4093 for palms, 4094 for faces and photos, 4095 for fingers.
        if (cmd >= 4093 && cmd <= 4095) {
          const size_t limit = cmd == 4095 ? aFingersPerPackage : 1000;
          // The counter is already raised when the wait looks at it. With one finger per package,
          // the second request makes it 2, and the answer is held until (2 - 1) * 1 = 1 finger
          // line has reached the terminal.
          if (cmd == 4095 && fingerPackages++ > 0)
            WaitUntil([&] { return Received("SNC_FNGR").size() >= size_t(fingerPackages - 1) * limit; });
          std::string body;
          size_t n = 0;
          for (int id : DataIDs(e)) {
            // Cuts the package at the limit; the IDs left out are expected in a later request.
            if (n++ == limit) break;
            // An ID that Body() did not register gets an empty template here instead of failing.
            const std::string &tmp = FTemplates[int(cmd)][id];
            body += std::to_string(id) + "," + Crc(tmp) + "," + tmp + "\r\n";
          }
          // A package goes back under the number of the request it answers, one
          // "ID,checksum,template" line per key.
          FCore->ReceivePost(int(cmd), FToken, body);
        }
        // Events may still follow the awaited one, as the closing status 7 follows the result 62,
        // so polling goes on for 400 ms. A second aUntil event does not extend that time.
        if (cmd == aUntil && after == end) after = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return events;
  }
  // Besides building the text, this registers the templates that Core() will hand out, so it must
  // run before the server can ask for them. Templates from earlier calls stay registered unless
  // the same key brings a new one.
  std::string Body(const std::vector<TCoreKey> &aKeys) {
    std::string b = cHeader + "\r\n";
    for (const TCoreKey &k : aKeys) {
      b += k.Line() + "\r\n";
      if (!k.Finger.empty()) FTemplates[4095][k.ID] = k.Finger;
      if (!k.Face.empty()) FTemplates[4094][k.ID] = k.Face;
      if (!k.Palm.empty()) FTemplates[4093][k.ID] = k.Palm;
    }
    return b;
  }
  // Left open after the terminal's name, since it is compared with the beginning of an event and
  // not with the whole.
  std::string Prefix() const { return "{\"CommandID\":3000,\"DeviceID\":" + FToken + ",\"Result\":0,\"Param\":\"Прибор 1. "; }
  // Param packs two numbers, the value in the high 16 bits and the code in the low ones: Status(6,
  // 6) is 6 * 65536 + 6 = 393222. The code must therefore stay below 65536.
  std::string Status(int aValue, int aCode) const {
    return "{\"CommandID\":3010,\"DeviceID\":" + FToken + ",\"Result\":0,\"Param\":" + std::to_string((aValue << 16) | aCode) + "}";
  }
  std::string Result(int aParam, const std::string &aData = {}) const {
    return "{\"CommandID\":62,\"DeviceID\":" + FToken + ",\"Result\":0,\"Param\":" + std::to_string(aParam) +
           (aData.empty() ? "" : ",\"Data\":" + aData) + "}";
  }
  // Keeps order and repeats, so comparing the result with a list also checks how many events came
  // and in what sequence.
  static std::vector<std::string> Of(const std::vector<std::string> &aEvents, long long aCommand) {
    std::vector<std::string> r;
    for (const std::string &e : aEvents)
      if (Command(e) == aCommand) r.push_back(e);
    return r;
  }
  // The progress texts (3000) of the terminal, without "Прибор 1. ".
  std::vector<std::string> Progress(const std::vector<std::string> &aEvents) const {
    std::vector<std::string> r;
    // Messages of the server itself carry DeviceID 0, such as the one about a stored package, and
    // fall out at the prefix test.
    for (const std::string &e : Of(aEvents, 3000))
      if (e.rfind(Prefix(), 0) == 0) r.push_back(Text(e).substr(std::string("Прибор 1. ").size()));
    return r;
  }
  // Matches the beginning of the command's id, so "SNC_USER" also finds "SNC_USER6". The texts
  // come in the order of the terminal's command record.
  std::vector<std::string> Received(const std::string &aIdPrefix) const {
    std::vector<std::string> r;
    for (const auto &c : FTerminal->Commands())
      if (c.Id.rfind(aIdPrefix, 0) == 0) r.push_back(c.Text);
    return r;
  }

  // Refers to the emulator that StartTerminal() returned by reference; nothing here deletes it.
  pushemu::TPushTerminalEmulator *FTerminal = nullptr;
  std::unique_ptr<TGatrixTestClient> FCore;
  // The terminal's number on the server: requests are addressed with it and events name it as
  // DeviceID.
  std::string FToken;
  // Templates by request number, then by key ID: FTemplates[4095][2] is the finger of key 2.
  std::map<int, std::map<int, std::string>> FTemplates;
};

// Three runs over one terminal, each building on the state the one before left: a full write, the
// same keys by difference, then a changed set by difference. The later parts cannot be moved or
// run alone.
TEST_F(SyncE2E, FullThenDifferenceSynchronisation) {
  Start();
  // Long enough for five parts that all hold something.
  const std::string palm = Repeat("P", 11000);
  std::vector<TCoreKey> keys = {
      {1, "129", "FINGER1"},                          // finger
      {2, "129", "FINGER2"},                          // finger
      {3, "143", "", "FACE3"},                        // face template
      {4, "143", "", "/9j/PHOTO4"},                   // face photo
      {5, "153", "", "", palm},                       // palm
      {6, "132", "", "", "", "Card6", "777", cWorkDays} // card, a window
  };
  // 88 is the full synchronisation, which clears the terminal first; 89, used further down, writes
  // differences. The empty answer only accepts the request, and the outcome arrives later as event
  // 62.
  EXPECT_EQ(FCore->ReceivePost(88, FToken, Body(keys)).Body, "[]");
  // The core sends the fingers one at a time: the rest is asked for again.
  const std::vector<std::string> events = Core(62, 1);
  ASSERT_FALSE(Of(events, 62).empty()) << "no result";
  EXPECT_EQ(events.front(), Status(0, 16));
  EXPECT_EQ(Of(events, 62), std::vector<std::string>({Result(0)}));
  // The 6 in the middle status is the same in the second run, where no user is written, so it does
  // not count written keys.
  EXPECT_EQ(Of(events, 3010), std::vector<std::string>({Status(0, 16), Status(6, 6), Status(0, 7)}));
  EXPECT_EQ(events.back(), Status(0, 7));
  // The finger texts show the split delivery: 1 of 2 from the first package, then 1 of the 1 still
  // lacking. Faces are counted together at first, 1 of 2 as a template, and the other follows as a
  // photo.
  EXPECT_EQ(Progress(events), std::vector<std::string>({"Подготовка ключей к записи в прибор", "Запись окон времени в прибор",
                                                         "Запись основной информации о 6 ключах в прибор",
                                                         "Проверка необходимости записи биометрических шаблонов в прибор",
                                                         "Запись 1 из 2 шаблонов отпечатков пальцев в прибор",
                                                         "Запись 1 из 1 шаблонов отпечатков пальцев в прибор",
                                                         "Запись 1 из 2 шаблонов лиц в прибор", "Запись 1 из 1 фотографий в прибор",
                                                         "Запись 1 из 1 шаблонов ладоней в прибор",
                                                         "Получение шаблонов лиц из фотографий"}));
  // Template requests: fingers 2 and 1, then 1 again after the first package; faces; palms.
  const auto fingerRequests = Of(events, 4095);
  ASSERT_EQ(fingerRequests.size(), 2u);
  // Keys are taken from the highest ID down, here as well as in the face request and in the user
  // lines.
  EXPECT_EQ(DataIDs(fingerRequests[0]), std::vector<int>({2, 1}));
  EXPECT_EQ(DataIDs(fingerRequests[1]), std::vector<int>({1}));
  EXPECT_EQ(DataIDs(Of(events, 4094).at(0)), std::vector<int>({4, 3}));
  EXPECT_EQ(DataIDs(Of(events, 4093).at(0)), std::vector<int>({5}));
  bool stored = false;
  for (const std::string &e : Of(events, 3000))
    if (e == "{\"CommandID\":3000,\"DeviceID\":0,\"Result\":0,\"Param\":\"Получен пакет из 1 биошаблонов (Finger)\"}") stored = true;
  EXPECT_TRUE(stored);

  // What the terminal received and holds.
  EXPECT_EQ(Received("cleardt"), std::vector<std::string>({"CLEAR DATA"}));
  const std::vector<std::string> windows = Received("SYNC_TZ");
  // All 50 windows are written, although the keys name just one of their own. Index 1 in the list
  // is UID=2.
  ASSERT_EQ(windows.size(), 50u);
  EXPECT_EQ(windows[1], "DATA UPDATE AccTimeZone UID=2\tSunStart=0000\tSunEnd=0000\tMonStart=0800\tMonEnd=1700\tTuesStart=0800"
                        "\tTuesEnd=1700\tWedStart=0800\tWedEnd=1700\tThursStart=0800\tThursEnd=1700\tFriStart=0800\tFriEnd=1700"
                        "\tSatStart=0000\tSatEnd=0000");
  EXPECT_EQ(Received("GET_TZ"), std::vector<std::string>({"DATA QUERY AccTimeZone"}));
  const std::vector<std::string> users = Received("SNC_USER6");
  ASSERT_EQ(users.size(), 6u);
  // The second group of four digits in TZ is the UID of the window: 0002 is the working week
  // checked above. Key 1 came without a window and gets 0003.
  EXPECT_EQ(users[0], "DATA UPDATE USERINFO PIN=6\tGrp=1\tName=Card6\tExpires=1\tPri=0\tStartDatetime=2024-02-01"
                      "\tEndDatetime=2024-12-31\tVerify=4\tPasswd=\tCard=777\tTZ=0001000200000000");
  EXPECT_EQ(users[5], "DATA UPDATE USERINFO PIN=1\tGrp=1\tName=Key1\tExpires=1\tPri=0\tStartDatetime=2024-02-01"
                      "\tEndDatetime=2024-12-31\tVerify=1\tPasswd=\tCard=\tTZ=0001000300000000");
  // The two fingers came in separate packages, but both ids begin with SNC_FNGR1, so one list
  // holds the two lines in the order sent.
  EXPECT_EQ(Received("SNC_FNGR1"), std::vector<std::string>({"DATA UPDATE FINGERTMP PIN=2\tFID=0\tValid=1\tTMP=FINGER2",
                                                             "DATA UPDATE FINGERTMP PIN=1\tFID=0\tValid=1\tTMP=FINGER1"}));
  EXPECT_EQ(Received("SNC_FACE1"), std::vector<std::string>({"DATA UPDATE BIODATA Pin=3\tNo=0\tIndex=0\tValid=1\tDuress=0"
                                                             "\tType=9\tMajorVer=58\tMinorVer=1\tFormat=0\tTmp=FACE3"}));
  // The face text beginning with /9j/ goes out as a photo, unlike FACE3, which went as BIODATA.
  // Size is the length of the text: "/9j/PHOTO4" has 10 characters.
  EXPECT_EQ(Received("SNC_PHT1"), std::vector<std::string>({"DATA UPDATE BIOPHOTO PIN=4\tType=9\tSize=10\tFormat=0"
                                                            "\tContent=/9j/PHOTO4"}));
  // The palm is cut into parts of 2688 characters. Four full ones take 10752 of the 11000, and the
  // fifth, Index=4, holds the last 248.
  EXPECT_EQ(Received("SNC_PALM5").size(), 5u);
  EXPECT_EQ(Received("SNC_PALM5")[4], "DATA UPDATE BIODATA Pin=5\tNo=0\tIndex=4\tValid=1\tDuress=0\tType=8\tMajorVer=12"
                                      "\tMinorVer=0\tFormat=0\tTmp=" + palm.substr(4 * 2688));
  // After sending a photo the server asks the terminal for the template made from it; this query
  // has the bare id SNC_PHT, without the digit of the upload.
  EXPECT_EQ(CommandTexts(*FTerminal, "SNC_PHT"), std::vector<std::string>({"DATA QUERY BIODATA Pin=4"}));
  ASSERT_TRUE(WaitUntil([&] { return FTerminal->Users().size() == 6; }));
  const auto u6 = FTerminal->FindUser("6");
  ASSERT_TRUE(u6);
  EXPECT_EQ(u6->Card, "777");
  EXPECT_EQ(u6->TimeZones, "0001000200000000");
  std::map<std::string, std::string> tmps;
  // The key is pin/type/index, so "5/8/4" is the last palm part of user 5.
  for (const auto &t : FTerminal->Templates()) tmps[t.Pin + "/" + std::to_string(t.Type) + "/" + std::to_string(t.Index)] = t.Tmp;
  EXPECT_EQ(tmps["1/1/0"], "FINGER1");
  EXPECT_EQ(tmps["3/9/0"], "FACE3");
  EXPECT_EQ(tmps["5/8/0"], palm.substr(0, 2688));
  EXPECT_EQ(tmps["5/8/4"], palm.substr(4 * 2688));
  const auto photos = FTerminal->TableRows("BIOPHOTO");
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(pushemu::FieldValue(photos[0], "Content"), "/9j/PHOTO4");
  EXPECT_EQ(pushemu::FieldValue(photos[0], "Size"), "10");

  // The same keys by difference: only the windows are written again.
  FTerminal->ClearExchanges();
  // Counted after the clearing, so that the commands from this index on belong to the second run.
  const size_t before = FTerminal->Commands().size();
  EXPECT_EQ(FCore->ReceivePost(89, FToken, Body(keys)).Body, "[]");
  const std::vector<std::string> again = Core(62);
  EXPECT_EQ(Of(again, 62), std::vector<std::string>({Result(0)}));
  EXPECT_EQ(Of(again, 3010), std::vector<std::string>({Status(0, 16), Status(6, 6), Status(0, 7)}));
  EXPECT_EQ(Progress(again), std::vector<std::string>({"Подготовка ключей к записи в прибор", "Запись окон времени в прибор",
                                                        "Новых или измененных ключей не обнаружено",
                                                        "Проверка необходимости записи биометрических шаблонов в прибор",
                                                        "Новых или измененных шаблонов отпечатков пальцев не обнаружено",
                                                        "Новых или измененных шаблонов лиц или фотографий не обнаружено",
                                                        "Новых или измененных шаблонов ладоней не обнаружено"}));
  EXPECT_TRUE(Of(again, 4095).empty());
  ASSERT_TRUE(WaitUntil([&] { return FTerminal->Commands().size() >= before + 2; }));
  // A set, because the many window lines share one id; what matters is that no user, template or
  // deletion line is among them.
  std::set<std::string> ids;
  for (size_t i = before; i < FTerminal->Commands().size(); ++i) ids.insert(FTerminal->Commands()[i].Id);
  EXPECT_EQ(ids, std::set<std::string>({"SYNC_TZ", "GET_TZ"}));

  // Key 2 goes, key 1 is renamed (no change), key 6 gets another card.
  keys.erase(keys.begin() + 1);
  // The first element is still key 1 after the erase and the last is key 6. A new name alone does
  // not count as a change, so the terminal goes on holding "Key1".
  keys[0].Name = "Renamed";
  keys.back().Card = "778";
  EXPECT_EQ(FCore->ReceivePost(89, FToken, Body(keys)).Body, "[]");
  const std::vector<std::string> third = Core(62);
  EXPECT_EQ(Of(third, 62), std::vector<std::string>({Result(0)}));
  const auto progress = Progress(third);
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Удаление лишних ключей"), progress.end());
  // One key, number 6 with its new card; the renamed one is not counted.
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Запись основной информации о 1 ключах в прибор"), progress.end());
  ASSERT_TRUE(WaitUntil([&] { return !FTerminal->FindUser("2"); }));
  EXPECT_EQ(FTerminal->FindUser("1")->Name, "Key1");
  ASSERT_TRUE(WaitUntil([&] { return FTerminal->FindUser("6")->Card == "778"; }));
  EXPECT_EQ(Received("delu0"), std::vector<std::string>({"DATA DELETE USERINFO PIN=2"}));
}

// Single keys sent with 332, each reported by its own event 322, without a synchronisation run
// around them.
TEST_F(SyncE2E, DeltaKeys) {
  Start();
  // Builds the key as fields separated by @. The dates are day numbers: 45000 is 2023-03-15, as
  // checked below, and 45300 lies 300 days later. The verify mode is 143 when there is a face and
  // 129 otherwise, and the 12 arrives as the password.
  auto delta = [](int aKey, const std::string &aWindow, const std::string &aFinger, const std::string &aFace) {
    return std::to_string(aKey) + "@@Delta" + std::to_string(aKey) + "@1@0@45000@45300@" + aWindow + "@" + cClosed + "@" +
           cClosed + "@12@0@" + (aFace.empty() ? "129" : "143") + "@" + aFinger + "@" + aFace + "@";
  };
  // Key 11 has a window and a finger, key 12 a photo but no access, key 13 neither access nor
  // templates.
  for (const std::string &d : {delta(11, cWorkDays, "FNG11", ""), delta(12, cClosed, "", "/9j/PH12"), delta(13, cClosed, "", "")})
    EXPECT_EQ(FCore->ReceivePost(332, FToken, "CommandID=332\r\nParam=" + d + "\r\n").Body, "[]");
  std::vector<std::string> events;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // A poll takes the events off the queue, so they are gathered across the attempts; looking
        // at the latest answer alone would lose earlier ones.
        for (const auto &e : Objects(Utf8(FCore->Poll().Body))) events.push_back(e);
        return Of(events, 322).size() == 3;
      },
      20000));
  EXPECT_EQ(Of(events, 3010), std::vector<std::string>({Status(332, 14), Status(332, 14), Status(332, 14)}));
  const std::vector<std::string> writtenEvents = Of(events, 322);
  const std::set<std::string> written(writtenEvents.begin(), writtenEvents.end());
  // Three different texts, so each key was reported once and none of them twice.
  EXPECT_EQ(written.size(), 3u);
  ASSERT_TRUE(WaitUntil([&] { return FTerminal->Users().size() == 3; }));
  // The three keys may reach the queue in any order (each is answered before it is queued): key
  // 11's window takes a free slot, the keys without access share another closed one, never 11's.
  const std::string tz11 = FTerminal->FindUser("11")->TimeZones;
  const std::string tz12 = FTerminal->FindUser("12")->TimeZones;
  EXPECT_TRUE(tz11 == "0001000200000000" || tz11 == "0001000300000000") << tz11;
  EXPECT_TRUE(tz12 == "0001000200000000" || tz12 == "0001000300000000") << tz12;
  EXPECT_NE(tz11, tz12);
  EXPECT_EQ(FTerminal->FindUser("13")->TimeZones, tz12);
  EXPECT_EQ(FTerminal->FindUser("11")->Password, "12");
  EXPECT_EQ(pushemu::FieldValue(FTerminal->FindUser("11")->Extra, "StartDatetime"), "2023-03-15");
  const std::vector<std::string> windows = Received("TZ_UPD");
  // Just key 11's window had to be written; the slot shared by keys 12 and 13 needed no line.
  ASSERT_EQ(windows.size(), 1u);
  // Takes the window's UID out of the user's zones: from "0001000200000000" the four digits at
  // position 4 are "0002", and stoi makes them 2.
  EXPECT_EQ(windows[0], "DATA UPDATE AccTimeZone UID=" + std::to_string(std::stoi(tz11.substr(4, 4))) +
                            "\tSunStart=0000\tSunEnd=0000\tMonStart=0800\tMonEnd=1700\tTuesStart=0800\tTuesEnd=1700"
                            "\tWedStart=0800\tWedEnd=1700\tThursStart=0800\tThursEnd=1700\tFriStart=0800\tFriEnd=1700"
                            "\tSatStart=0000\tSatEnd=0000");
  bool finger = false;
  for (const auto &t : FTerminal->Templates()) finger |= t.Pin == "11" && t.Tmp == "FNG11";
  EXPECT_TRUE(finger);
  ASSERT_EQ(FTerminal->TableRows("BIOPHOTO").size(), 1u);
  // Keys without a template have theirs deleted.
  const auto deletions = Received("DEL_UNN");
  // A selection: all four kinds for key 13, which has no template, and one missing kind each for
  // keys 12 and 11.
  for (const char *d : {"DATA DELETE FINGERTMP PIN=13", "DATA DELETE BIODATA Pin=13\tType=9", "DATA DELETE BIOPHOTO PIN=13",
                        "DATA DELETE BIODATA Pin=13\tType=8", "DATA DELETE FINGERTMP PIN=12", "DATA DELETE BIODATA Pin=11\tType=9"})
    EXPECT_NE(std::find(deletions.begin(), deletions.end(), d), deletions.end()) << d;
}

// The terminal never confirms the keys: the synchronisation reports failure and queues nothing
// behind them, "CLEAR DATA" least of all; the terminal's users stay as they were.
TEST_F(SyncE2E, UnconfirmedKeysLeaveTheTerminalAsItWas) {
  Start("{\"ClientMaxWaitTime\":3000}", [](pushemu::TPushTerminalEmulator &t) {
    pushemu::TPushUser u;
    u.Pin = "99";
    u.Name = "Kept";
    t.AddUser(u, true);
  });
  // The difference is worked out against the server's copy, so user 99 must have reached it before
  // the keys are sent.
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB("EMUSYNC01").Count("USER", "Pin=99") == 1; }));
  FTerminal->SetCommandPolicy("DATA UPDATE USERINFO", pushemu::TCommandPolicy::NoAnswer());
  // The core has the terminal's key (changed) and one more: nothing is to be deleted.
  EXPECT_EQ(FCore->ReceivePost(89, FToken, Body({{99, "129", "F99", "", "", "Changed"}, {1, "129", "F1"}})).Body, "[]");
  const std::vector<std::string> events = Core(62, 1000, 30000);
  EXPECT_EQ(Of(events, 62), std::vector<std::string>({Result(-1)}));
  EXPECT_TRUE(Of(events, 4095).empty());
  // Status 7 closed the successful runs above and must not appear in a failed one.
  for (const std::string &e : Of(events, 3010)) EXPECT_NE(e, Status(0, 7));
  // That something does not arrive cannot be waited for; the pause gives a line queued by mistake
  // time to show up before the checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Received("cleardt").empty());
  EXPECT_TRUE(Received("DEL_USR").empty());
  ASSERT_TRUE(FTerminal->FindUser("99").has_value());
  EXPECT_EQ(FTerminal->FindUser("99")->Name, "Kept");
  EXPECT_FALSE(FTerminal->FindUser("1").has_value());
  EXPECT_EQ(Received("SNC_USER").size(), 2u) << "the two keys went once, unanswered";
}

// The server ending (SIGTERM) while a synchronisation waits for its terminal: the core is told the
// run failed (62, -1) while the listeners still serve, what was left unsent is logged, and the
// server ends cleanly.
TEST_F(SyncE2E, TheServersEndStopsARunningSynchronisationAndSaysSo) {
  // The log line looked for at the end needs the debug flag.
  Start({}, {}, {"+debug"});
  FTerminal->SetCommandPolicy("DATA UPDATE USERINFO", pushemu::TCommandPolicy::NoAnswer());
  std::vector<TCoreKey> keys;
  // Keys without templates, so user lines are what the run waits on. 300 is more than one package
  // of 192 and leaves 300 - 192 = 108 in the queue.
  for (int k = 1; k <= 300; ++k) keys.push_back({k, "129"});
  EXPECT_EQ(FCore->ReceivePost(88, FToken, Body(keys)).Body, "[]");
  // The first package of 192 keys is with the terminal, unanswered; the other 108 wait.
  ASSERT_TRUE(WaitUntil([&] { return !Received("SNC_USER").empty(); }));
  FServer->terminate();
  std::vector<std::string> events;
  // Polling goes on while the server shuts down, since the failure has to be delivered before its
  // listeners close.
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string &e : Objects(Utf8(FCore->Poll().Body))) events.push_back(e);
    return !Of(events, 62).empty();
  }, 10000)) << "the core was not told before the server ended";
  EXPECT_EQ(Of(events, 62), std::vector<std::string>({Result(-1)}));
  ASSERT_TRUE(WaitServerExit(30000));
  // NormalExit means that the process ended by itself; one killed by the signal would be reported
  // as CrashExit.
  EXPECT_EQ(FServer->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FServer->exitCode(), 0);
  QByteArray log;
  // Read after the process has ended, and from every file in the folder, so the test need not know
  // which log takes the line.
  for (const QFileInfo &f : QDir(ConfigFolder() + "Log").entryInfoList(QDir::Files)) {
    QFile file(f.filePath());
    if (file.open(QIODevice::ReadOnly)) log += file.readAll();
  }
  EXPECT_TRUE(log.contains("the server is going down; of 300 line(s) of SNC_USER, 108 not sent (taken back from its queue)"))
      << log.right(3000).toStdString();
  EXPECT_EQ(Received("SNC_USER").size(), 192u) << "the second package never went";
}

// A session that never chose its terminals (4098) writes no keys: the run ends with result -1,
// the terminal is sent nothing and keeps its users.
TEST_F(SyncE2E, NoSynchronisationWithoutTheSessionsTerminalList) {
  Start({}, [](pushemu::TPushTerminalEmulator &t) {
    pushemu::TPushUser u;
    u.Pin = "50";
    u.Name = "Kept";
    t.AddUser(u, true);
  }, {"+debug"});
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB("EMUSYNC01").Count("USER", "Pin=50") == 1; }));
  // The yardstick for "sent nothing": the terminal's command count must be the same after both
  // runs.
  const size_t before = FTerminal->Commands().size();
  // A second session under its own ID. The one opened by Start() has already sent 4098 and would
  // be allowed to write.
  TGatrixTestClient unfiltered = Client("D1FF" + std::string(60, '0'));
  // This session does see the terminal, so the failure below does not come from an unknown token.
  EXPECT_NE(unfiltered.ReceiveGet(4096, "").Body.find(FToken), std::string::npos);
  // Both ways of writing are tried, by difference and in full, each with a fresh event list so
  // that the first result cannot stand in for the second.
  for (int command : {89, 88}) {
    EXPECT_EQ(unfiltered.ReceivePost(command, FToken, Body({{1, "129", "F1"}})).Body, "[]");
    std::vector<std::string> events;
    WaitUntil([&] {
      for (const std::string &e : Objects(unfiltered.Poll().Body)) events.push_back(e);
      return !Of(events, 62).empty();
    });
    EXPECT_EQ(Of(events, 62), std::vector<std::string>({Result(-1)})) << command;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(FTerminal->Commands().size(), before);
  ASSERT_TRUE(FTerminal->FindUser("50").has_value());
  // The server is stopped before its log files are read.
  StopServer();
  QByteArray log;
  for (const QFileInfo &f : QDir(ConfigFolder() + "Log").entryInfoList(QDir::Files)) {
    QFile file(f.filePath());
    if (file.open(QIODevice::ReadOnly)) log += file.readAll();
  }
  EXPECT_TRUE(log.contains("not Assigned DeviceList\tCoreSyncKeysDiff")) << log.right(2000).toStdString();
}
