// Enrolment through the server: the core's enrolments of a finger, face, photo, palm and card with
// their events, failures and cancels; the utility's enrolment commands, their lines and events;
// one enrolment per terminal, and a refused request that leaves the terminal free.
#include <gtest/gtest.h>

#include <thread>

#include "gatrix_core_command.h"
#include "qvkHash.h"
#include "uGatrixCommandTools.h"
#include "uGatrixEnrollCommands.h"
#include "serverrun.h"

using namespace GXEnrollCommands;
using GXCommands::Queue;

namespace {

using serverrun::WaitUntil;

// The command lines the terminal saw, without the "C:<id>:" frame, joined by "|".
QString SeenTexts(TScriptedTerminal &aTerminal) {
  // The leading "C" goes but the command ID stays: "C:enrll_fr:ENROLL_FP PIN=5" becomes
  // "enrll_fr:ENROLL_FP PIN=5". The second section runs to the end of the line, so colons inside
  // the command text survive.
  QStringList r;
  for (const QString &l : aTerminal.Seen()) r << l.section(':', 1, 1) + ":" + l.section(':', 2);
  // With everything in one string, a single comparison catches a missing, extra or reordered
  // command.
  return r.join('|');
}

} // namespace

class GatrixEnrollCommands : public GatrixFixture {
protected:
  // Waits until the session has an event (at most 10 s) and returns what it has then.
  static QStringList WaitEvents(TGatrixClient &s, int aCount = 1) {
    // Reading a session's events also takes them out, so what each poll finds has to be gathered
    // here. On a timeout the shorter list is returned, and the caller's comparison shows what did
    // come.
    QStringList r;
    WaitUntil(
        [&] {
          r << EventTexts(s);
          return r.size() >= aCount;
        },
        10000, 5);
    return r;
  }
};

// The card number sits in the middle as twelve hex digits: 7000005 is 6ACFC5, hence 0000006ACFC5.
// The last byte is 01 in both codes, and the first is the 1-Wire CRC-8 over the other seven, 0A
// for card 1. A query ID is the enrolment number as eight hex digits: 0001001F is 65567, the
// number that the capture command's ID "enrll65567" carries in decimal.
TEST_F(GatrixEnrollCommands, CardsAsTouchMemoryCodes) {
  EXPECT_EQ(TouchMemoryText(1), "0A00000000000101");
  EXPECT_EQ(TouchMemoryText(7000005), "8F0000006ACFC501");
  EXPECT_EQ(EnrollQueryID(cEnrollFingerNumber), "0001001F");
  EXPECT_EQ(EnrollQueryID(cEnrollSpecQRNumber), "00010041");
}

// Runs each core enrolment against a terminal that accepts everything, and compares the whole
// exchange: the events, the reply, the command lines in their order and what is left in the local
// tables.
TEST_F(GatrixEnrollCommands, CoreEnrolmentsOfEveryKind) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  // The last number in a finger's event depends on the template: 68 for these 1700 characters and
  // 0 for the four of "FFFF". Face and palm events carry 100 there.
  const QString tmp1700 = QString(1700, 'F');
  struct TCase {
    const char *Name;
    int Command;
    void (*Run)(TGatrixClient &, TGatrixCommand &);
    const char *Store; // what the terminal uploads before it answers the query
    // Both are expected with their command ID in front, in the form SeenTexts gives.
    QString Start, Query;
    // In the order posted: face, photo and palm first report 244, then their result. The palm's
    // rows are stored with index 1 before index 0 and with a row of user 5 among them, so "AABB"
    // shows that the parts are joined by index and that other users' parts are left out.
    QStringList Events;
  } cases[] = {
      {"finger", 7, CoreEnrollFinger, "INSERT INTO FP(Pin,FID,Tmp) VALUES(2147483647,0,'FFFF')",
       "enrll_fr:ENROLL_FP PIN=2147483647\tFID=0\tRETRY=3\tOVERWRITE=1", "que:DATA QUERY FINGERTMP PIN=2147483647",
       {EventText(7, d->Token(), 0, "\"finger_ok@FFFF@" + TqvkHash::SCRC32(QString("FFFF")) + "@0\"")}},
      {"finger 1700", 7, CoreEnrollFinger, nullptr, "enrll_fr:ENROLL_FP PIN=2147483647\tFID=0\tRETRY=3\tOVERWRITE=1",
       "que:DATA QUERY FINGERTMP PIN=2147483647",
       {EventText(7, d->Token(), 0, "\"finger_ok@" + tmp1700 + "@" + TqvkHash::SCRC32(tmp1700) + "@68\"")}},
      {"face", 17, CoreEnrollFace, "INSERT INTO BioData(Pin,Type,No,Idx,Tmp) VALUES(2147483647,9,0,0,'FACE')",
       "enrll_fc:ENROLL_BIO TYPE=9\tNO=0\tPIN=2147483647\tCardNo=0\tRETRY=1\tOVERWRITE=1", "usr_que:DATA QUERY BIODATA Pin=2147483647",
       {EventText(244, d->Token(), 0, "\"0\""), EventText(17, d->Token(), 0, "\"face_ok@FACE@" + TqvkHash::SCRC32(QString("FACE")) + "@100\"")}},
      {"photo", 19, CoreEnrollFace, "INSERT INTO BioPhoto(Pin,Type,Content) VALUES(2147483647,9,'/9j/PHOTO')",
       "enrll_fc:ENROLL_BIO TYPE=9\tNO=0\tPIN=2147483647\tCardNo=0\tRETRY=1\tOVERWRITE=1", "usr_que:DATA QUERY BIOPHOTO PIN=2147483647",
       {EventText(244, d->Token(), 0, "\"0\""),
        EventText(19, d->Token(), 0, "\"face_ok@/9j/PHOTO@" + TqvkHash::SCRC32(QString("/9j/PHOTO")) + "@100\"")}},
      {"palm", 18, CoreEnrollPalm,
       "INSERT INTO BioData(Pin,Type,No,Idx,Tmp) VALUES(2147483647,8,0,1,'BB'),(2147483647,8,0,0,'AA'),(5,8,0,2,'ZZ')",
       "enrll_pm:ENROLL_BIO TYPE=8\tNO=0\tPIN=2147483647\tCardNo=0\tRETRY=1\tOVERWRITE=1", "usr_que:DATA QUERY BIODATA Pin=2147483647",
       {EventText(244, d->Token(), 0, "\"0\""), EventText(18, d->Token(), 0, "\"palm_ok@AABB@" + TqvkHash::SCRC32(QString("AABB")) + "@100\"")}},
      {"card", 41, CoreEnrollCard, "INSERT OR REPLACE INTO USER(Pin,Card) VALUES(2147483647,'7000005')", "enrll_cd:ENROLL_MF PIN=2147483647\tRETRY=3",
       "que:DATA QUERY USERINFO PIN=2147483647", {EventText(41, d->Token(), 0, "\"8F0000006ACFC501\"")}},
  };
  for (const auto &c : cases) {
    // Both finger cases use the same user and finger number. An empty table makes sure the second
    // reads its own 1700 characters and not the "FFFF" stored by the first.
    Exec(d, "DELETE FROM FP");
    TCoreCommand cmd(c.Command, Token(d));
    // The rows are written before the query's Return is given, as a terminal uploads its data
    // before it answers. The enrolment can therefore look for the template as soon as the Return
    // arrives.
    TScriptedTerminal terminal(d, [&](const QString &aId, const QString &aText) {
      if (aText.startsWith("DATA QUERY")) {
        if (c.Store)
          Exec(d, c.Store);
        else
          Exec(d, "INSERT INTO FP(Pin,FID,Tmp) VALUES(2147483647,0,?)", {tmp1700});
      }
      Q_UNUSED(aId);
      return std::optional<int>(0);
    });
    // The call comes back when the enrolment is over, so the events can be compared at once,
    // without waiting. The outcome travels in them; the reply is an empty list.
    c.Run(*s, cmd.Cmd);
    EXPECT_EQ(EventTexts(*s), c.Events) << c.Name;
    EXPECT_EQ(cmd.Cmd.Reply, "[]") << c.Name;
    EXPECT_FALSE(d->EnrollActive()) << c.Name;
    // The enrolment user is created first and removed again.
    ASSERT_TRUE(terminal.WaitSeen("C:DEL_USR:DATA DELETE USERINFO PIN=2147483647")) << c.Name;
    // The templates are deleted before the user they belong to. Since the user's deletion is the
    // last line and was waited for above, the list is complete when it is compared.
    EXPECT_EQ(SeenTexts(terminal), "USR_TMP:DATA UPDATE USERINFO PIN=2147483647\tPri=1\tExpires=4|" + c.Start + "|" + c.Query +
                                       "|DEL_USR:DATA DELETE BIODATA Pin=2147483647|DEL_USR:DATA DELETE BIOPHOTO PIN=2147483647|"
                                       "DEL_USR:DATA DELETE FINGERTMP PIN=2147483647|DEL_USR:DATA DELETE USERINFO PIN=2147483647")
        << c.Name;
    // The enrolment user must be gone from the server's own tables as well as from the terminal.
    EXPECT_TRUE(Rows(d, "SELECT Pin FROM BioData WHERE Pin=2147483647 UNION SELECT Pin FROM USER WHERE Pin=2147483647").isEmpty());
  }
}

TEST_F(GatrixEnrollCommands, CoreEnrolmentFailures) {
  // Several cases leave a command unanswered, and the enrolment then has to run into its wait; the
  // cap keeps these cases short.
  CapWaits(300);
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  const QString token = Token(d);
  struct TCase {
    const char *Name;
    int Command;
    void (*Run)(TGatrixClient &, TGatrixCommand &);
    // Kept per case so that one of them can ask for a terminal the session does not have.
    QString Token;
    // No value means the terminal stays silent, a negative one that it refuses the command.
    std::function<std::optional<int>(const QString &)> Answer; // by the command's first word
    QStringList Events;
  } cases[] = {
      // The enrolment user could not be made.
      {"user refused", 7, CoreEnrollFinger, token,
       [](const QString &w) { return w == "DATA" ? std::optional<int>(-1001) : std::optional<int>(0); },
       {EventText(7, d->Token(), 0, "\"finger_cancel\"")}},
      // The terminal stays silent during the capture: finger and card look all the same.
      {"finger silent", 7, CoreEnrollFinger, token,
       [](const QString &w) { return w == "ENROLL_FP" ? std::nullopt : std::optional<int>(0); },
       {EventText(7, d->Token(), 0, "\"finger_error\"")}},
      {"card nothing read", 41, CoreEnrollCard, token, [](const QString &) { return std::optional<int>(0); },
       {EventText(41, d->Token(), 0, "\"card_error\"")}},
      // Face and palm go on only when the terminal started the capture.
      {"face refused", 17, CoreEnrollFace, token,
       [](const QString &w) { return w == "ENROLL_BIO" ? std::optional<int>(-1004) : std::optional<int>(0); },
       {EventText(17, d->Token(), 0, "\"face_cancel\"")}},
      {"palm silent", 18, CoreEnrollPalm, token,
       [](const QString &w) { return w == "ENROLL_BIO" ? std::nullopt : std::optional<int>(0); },
       {EventText(18, d->Token(), 0, "\"palm_cancel\"")}},
      {"face nothing read", 17, CoreEnrollFace, token, [](const QString &) { return std::optional<int>(0); },
       {EventText(244, d->Token(), 0, "\"0\""), EventText(17, d->Token(), 0, "\"face_error\"")}},
      // A terminal the session does not have: the requested DeviceID.
      {"unknown", 18, CoreEnrollPalm, "4242", [](const QString &) { return std::optional<int>(0); },
       {EventText(18, 4242, 0, "\"palm_cancel\"")}},
  };
  for (const auto &c : cases) {
    TCoreCommand cmd(c.Command, c.Token);
    {
      // The first word of "DATA UPDATE USERINFO ..." is "DATA", and that of a capture is
      // "ENROLL_FP", "ENROLL_BIO" or "ENROLL_MF". A case can thus fail the user's creation or the
      // capture separately.
      TScriptedTerminal terminal(d, [&](const QString &, const QString &aText) { return c.Answer(aText.section(' ', 0, 0)); });
      c.Run(*s, cmd.Cmd);
      EXPECT_EQ(EventTexts(*s), c.Events) << c.Name;
    }
    // A silent terminal can leave commands queued. They are dropped, and the terminal is marked
    // free, so that the next case starts from the same state whatever this one did.
    d->CommandList()->Clear();
    d->EnrollFinish();
  }
  // Without a filtered list: the cancel text for the requested terminal.
  TGatrixClientPtr none = Session("NOLIST");
  // Empties the new session's event list, so that the comparison below sees just the cancel.
  none->EventList()->GetText();
  TCoreCommand cmd(7, token);
  CoreEnrollFinger(*none, cmd.Cmd);
  EXPECT_EQ(EventTexts(*none), QStringList{EventText(7, d->Token(), 0, "\"finger_cancel\"")});
  // The enrolment ended before anything was sent to the terminal.
  EXPECT_TRUE(QueueLines(d).isEmpty());
}

// One enrolment per terminal; the core's cancel ends a running enrolment at once, without an
// event of its own (the dispatcher posts the cancel).
TEST_F(GatrixEnrollCommands, OneEnrolmentAtATimeAndTheCancel) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  const QString token = Token(d);
  TScriptedTerminal terminal(d, [](const QString &, const QString &aText) {
    // The person never comes to the terminal; the cancel is taken (-5000: the terminal is busy ending it).
    if (aText.startsWith("ENROLL_BIO")) return std::optional<int>();
    if (aText.startsWith("ENROLL_CANCEL")) return std::optional<int>(-5000);
    return std::optional<int>(0);
  });
  TCoreCommand first(18, token);
  // The enrolment blocks its caller until it ends, so it needs a thread of its own while this one
  // makes the competing requests.
  std::thread running([&] { CoreEnrollPalm(*s, first.Cmd); });
  // Waiting for the capture line makes sure the first enrolment holds the terminal; otherwise the
  // second could get there before it.
  ASSERT_TRUE(terminal.WaitSeen("C:enrll_pm:ENROLL_BIO"));
  ASSERT_TRUE(d->EnrollActive());
  // A second enrolment on the same terminal ends without any event or command.
  TCoreCommand second(18, token);
  CoreEnrollPalm(*s, second.Cmd);
  TCoreCommand finger(7, token);
  CoreEnrollFinger(*s, finger.Cmd);
  // Checked while the first enrolment still runs: neither the two refused requests nor the waiting
  // one has posted anything.
  EXPECT_TRUE(EventTexts(*s).isEmpty());
  TCoreCommand cancel(242, token);
  CoreEnrollCancel(*s, cancel.Cmd);
  // The join returns because the cancel ended the wait for the capture. Only after it can the
  // absence of a "palm_cancel" event be checked, as the enrolment can post nothing more.
  running.join();
  EXPECT_TRUE(terminal.WaitSeen("C:enrll_pm:ENROLL_CANCEL"));
  EXPECT_FALSE(d->EnrollActive());
  EXPECT_TRUE(EventTexts(*s).isEmpty());
  EXPECT_TRUE(terminal.WaitSeen("C:DEL_USR:DATA DELETE USERINFO PIN=2147483647"));
  // The cancel goes out under the same "enrll_pm" ID as the capture, so it is left out of the
  // count. One start remains: the two refused requests sent none.
  int starts = 0;
  for (const QString &l : terminal.Seen()) starts += l.startsWith("C:enrll_") && !l.contains("CANCEL");
  EXPECT_EQ(starts, 1);
  // Nothing running: the core's cancel does nothing.
  d->CommandList()->Clear();
  CoreEnrollCancel(*s, cancel.Cmd);
  EXPECT_TRUE(QueueLines(d).isEmpty());
}

// Another client's cancel ends the core's enrolment too; the core then hears of it.
TEST_F(GatrixEnrollCommands, TheUtilitysCancel) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr core = FilteredSession(Clients(), d);
  TGatrixClientPtr utility = Session("UTIL");
  {
    // Nothing runs: Result 0 and nothing queued.
    TTransmit t(4107, d);
    CancelOperation(*utility, t.Cmd);
    EXPECT_EQ(t.Cmd.Reply, t.Result(0));
    EXPECT_TRUE(QueueLines(d).isEmpty());
  }
  // Set by this thread and read by the terminal's answer while the enrolment runs, hence atomic.
  std::atomic<int> cancelReturn{0};
  TScriptedTerminal terminal(d, [&](const QString &, const QString &aText) {
    if (aText.startsWith("ENROLL_FP")) return std::optional<int>();
    if (aText.startsWith("ENROLL_CANCEL")) return std::optional<int>(cancelReturn.load());
    return std::optional<int>(0);
  });
  TCoreCommand cmd(7, Token(d));
  std::thread running([&] { CoreEnrollFinger(*core, cmd.Cmd); });
  ASSERT_TRUE(terminal.WaitSeen("C:enrll_fr:ENROLL_FP"));
  // A value other than 0 tells the terminal's own Return apart from the 0 that a cancel gives when
  // nothing runs.
  cancelReturn = 6;
  TTransmit t(4107, d);
  CancelOperation(*utility, t.Cmd);
  running.join();
  EXPECT_EQ(t.Cmd.Reply, t.Result(6));
  EXPECT_EQ(WaitEvents(*core), QStringList{EventText(7, d->Token(), 0, "\"finger_cancel\"")});
}

TEST_F(GatrixEnrollCommands, ACancelTheTerminalDoesNotAnswerRemovesThePendingCommand) {
  CapWaits(300);
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr utility = Session("UTIL");
  // Marks the terminal as enrolling without starting an enrolment. No scripted terminal is
  // attached, so nothing answers the cancel.
  d->EnrollStart();
  Queue(d, "enrll65567", QString("ENROLL_FP PIN=5\tFID=1\tRETRY=0\tOVERWRITE=1"));
  Queue(d, "later", QString("DATA QUERY USERINFO PIN=5"));
  TTransmit t(4107, d);
  CancelOperation(*utility, t.Cmd);
  EXPECT_EQ(t.Cmd.Reply, t.Result(-1));
  // The pending capture and the unanswered cancel are both gone from the queue, while the
  // unrelated query keeps its place.
  EXPECT_EQ(QueueLines(d), QStringList{"C:later:DATA QUERY USERINFO PIN=5"});
}

TEST_F(GatrixEnrollCommands, UtilityEnrolmentOfAFingerFaceOrPalm) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("UTIL");
  s->EventList()->GetText();
  // With the user already in the server's table, the terminal is neither asked for it nor sent a
  // new record.
  Exec(d, "INSERT INTO USER(Pin,Name,Pri,hash) VALUES(5,'Anna',14,1)");
  // FingerID chooses the kind: 5 is a finger, 111 the face and 112 the palm. The number in the
  // capture's ID returns in hex as the query's ID: 65544 is 00010008 and 65543 is 00010007.
  struct TCase {
    QStringList Params;
    QStringList Lines;
    int Event;
  } cases[] = {
      {{"UserID=5", "FingerID=5"},
       {"enrll65567:ENROLL_FP PIN=5\tFID=5\tRETRY=0\tOVERWRITE=1", "0001001F:DATA QUERY FINGERTMP PIN=5\tFID=5"}, 7},
      {{"UserID=5", "FingerID=111"},
       {"enrll65544:ENROLL_BIO TYPE=9\tNO=0\tPIN=5\tCardNo=0\tRETRY=1\tOVERWRITE=1", "00010008:DATA QUERY BIODATA Pin=5\tTYPE=9"}, 17},
      {{"UserID=5", "FingerID=112"},
       {"enrll65543:ENROLL_BIO TYPE=8\tNO=0\tPIN=5\tCardNo=0\tRETRY=1\tOVERWRITE=1", "00010007:DATA QUERY BIODATA Pin=5\tTYPE=8"}, 18},
  };
  for (const auto &c : cases) {
    TScriptedTerminal terminal(d, [](const QString &, const QString &aText) {
      // The capture returns 0 and the query 2, which shows where each goes: the first into the
      // reply, the second into the event's Result.
      return std::optional<int>(aText.startsWith("DATA QUERY") ? 2 : 0);
    });
    TTransmit t(4149, d, c.Params);
    StartEnrollEx(*s, t.Cmd);
    EXPECT_EQ(t.Cmd.Reply, t.Result(0));
    // The reply is given before the enrolment is over, so the event has to be waited for. The
    // terminal must be free by the time the event can be read, or the next check would fail.
    EXPECT_EQ(WaitEvents(*s), QStringList{EventText(c.Event, d->Token(), 2)});
    EXPECT_FALSE(d->EnrollActive());
    // The user the terminal has keeps its record: no line rewrites it.
    EXPECT_EQ(SeenTexts(terminal), c.Lines.join('|'));
  }
}

// A user the terminal does not have is created, disabled, to enrol into; one the terminal reports
// when asked keeps its record.
TEST_F(GatrixEnrollCommands, UtilityEnrolmentCreatesOnlyAMissingUser) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("UTIL");
  TScriptedTerminal terminal(d, [&](const QString &, const QString &aText) {
    // Both questions are answered with 0, so it is the stored row and not the Return that tells a
    // known user from a missing one. User 7 gets no row and is created; user 8 gets one and is
    // left as it is.
    if (aText == "DATA QUERY USERINFO PIN=8") Exec(d, "INSERT INTO USER(Pin,Name,Pri,hash) VALUES(8,'Oleg',0,8)");
    return std::optional<int>(0);
  });
  TTransmit missing(4149, d, {"UserID=7", "FingerID=0"});
  StartEnrollEx(*s, missing.Cmd);
  EXPECT_EQ(missing.Cmd.Reply, missing.Result(0));
  ASSERT_TRUE(terminal.WaitSeen("C:0001001F:DATA QUERY FINGERTMP PIN=7\tFID=0"));
  TTransmit known(4149, d, {"UserID=8", "FingerID=1"});
  // The first enrolment goes on after its reply. A start made before it ends would be turned away
  // with an empty reply.
  ASSERT_TRUE(WaitUntil([&] { return !d->EnrollActive(); }));
  StartEnrollEx(*s, known.Cmd);
  EXPECT_EQ(known.Cmd.Reply, known.Result(0));
  ASSERT_TRUE(terminal.WaitSeen("C:0001001F:DATA QUERY FINGERTMP PIN=8\tFID=1"));
  EXPECT_EQ(SeenTexts(terminal), "chku0:DATA QUERY USERINFO PIN=7|USR_TMP:DATA UPDATE USERINFO PIN=7\tPri=1\tExpires=4|"
                                 "enrll65567:ENROLL_FP PIN=7\tFID=0\tRETRY=0\tOVERWRITE=1|0001001F:DATA QUERY FINGERTMP PIN=7\tFID=0|"
                                 "chku0:DATA QUERY USERINFO PIN=8|enrll65567:ENROLL_FP PIN=8\tFID=1\tRETRY=0\tOVERWRITE=1|"
                                 "0001001F:DATA QUERY FINGERTMP PIN=8\tFID=1");
}

// A request the server refuses leaves the terminal free for the next enrolment.
TEST_F(GatrixEnrollCommands, ARefusedUtilityEnrolmentDoesNotHoldTheTerminal) {
  CapWaits(300);
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("UTIL");
  struct TCase {
    QStringList Params;
    // The terminal's answer to the creation of the enrolment user; no value stands for silence,
    // which gives Result -1.
    std::optional<int> UserReturn;
    int Result;
  } cases[] = {{{"UserID=5", "FingerID=50"}, 0, -1},  {{"UserID=5", "FingerID=x"}, 0, -1},
               {{"UserID=x", "FingerID=1"}, 0, -1},   {{"UserID=0", "FingerID=1"}, 0, -1},
               {{"UserID=-1", "FingerID=1"}, 0, -1},  {{"UserID=5", "FingerID=1"}, -1004, -1004},
               {{"UserID=5", "FingerID=1"}, std::nullopt, -1}};
  for (const auto &c : cases) {
    // The question whether the user exists is answered with 0 but no row is stored, so user 5
    // counts as missing and its creation is what succeeds or fails.
    TScriptedTerminal terminal(d, [&](const QString &aId, const QString &) {
      return aId == "USR_TMP" ? c.UserReturn : std::optional<int>(0);
    });
    TTransmit t(4149, d, c.Params);
    StartEnrollEx(*s, t.Cmd);
    EXPECT_EQ(t.Cmd.Reply, t.Result(c.Result)) << c.Params.join(' ').toStdString();
    EXPECT_FALSE(d->EnrollActive()) << c.Params.join(' ').toStdString();
    d->CommandList()->Clear();
  }
  // While an enrolment runs, another start gets no answer of its own.
  d->EnrollStart();
  TTransmit t(4149, d, {"UserID=5", "FingerID=1"});
  StartEnrollEx(*s, t.Cmd);
  // An empty reply, unlike the Result -1 of a request with bad values, and nothing is queued that
  // could disturb the running capture.
  EXPECT_EQ(t.Cmd.Reply, "[]");
  EXPECT_TRUE(QueueLines(d).isEmpty());
}

TEST_F(GatrixEnrollCommands, CardAndQRCodes) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("UTIL");
  s->EventList()->GetText();
  struct TCase {
    void (*Run)(TGatrixClient &, TGatrixCommand &);
    int Command;
    const char *Start;
    QString Event;
  } cases[] = {
      {StartEnrollCard, 4201, "enrlcrd:ENROLL_MF PIN=2147483647\tRETRY=3", EventText(41, d->Token(), 0, "7000005")},
      {StartEnrollQR, 4204, "enrlqr:ENROLL_QR PIN=2147483647\tRETRY=3", EventText(141, d->Token(), 0, "7000005")},
      {StartEnrollSpecQR, 4205, "enrlexp:ENROLL_EXP_QR PIN=2147483647\tRETRY=3",
       EventText(142, d->Token(), 0, "0", "\"QR \\\"7\\\"\\u0001x\"")},
  };
  for (const auto &c : cases) {
    TScriptedTerminal terminal(d, [&](const QString &, const QString &aText) {
      // In the code stored here the escape \x01 ends before the "x", which is no hex digit, so the
      // text holds the control character followed by a plain "x".
      if (aText == "DATA QUERY USERINFO PIN=2147483647")
        Exec(d, "INSERT OR REPLACE INTO USER(Pin,Card,QRCode,hash) VALUES(2147483647,'7000005',?,1)", {QString("QR \"7\"\x01x")});
      return std::optional<int>(0);
    });
    TTransmit t(c.Command, d);
    c.Run(*s, t.Cmd);
    // The reply is empty even on success; the code read from the terminal comes later, in the
    // event.
    EXPECT_EQ(t.Cmd.Reply, "[]");
    EXPECT_EQ(WaitEvents(*s), QStringList{c.Event}) << c.Start;
    EXPECT_FALSE(d->EnrollActive());
    ASSERT_TRUE(terminal.WaitSeen("C:usrdel:DATA DELETE USERINFO PIN=2147483647"));
    // The query's ID depends on the kind, so it is worked out from the command number. Afterwards
    // a single line removes the user, where the core's enrolments also delete its templates.
    EXPECT_EQ(SeenTexts(terminal), "USR_TMP:DATA UPDATE USERINFO PIN=2147483647\tPri=1\tExpires=4|" + QString(c.Start) +
                                       "|" + EnrollQueryID(c.Command == 4201 ? cEnrollCardNumber : c.Command == 4204 ? cEnrollQRNumber : cEnrollSpecQRNumber) +
                                       ":DATA QUERY USERINFO PIN=2147483647|usrdel:DATA DELETE USERINFO PIN=2147483647");
    EXPECT_TRUE(Rows(d, "SELECT Pin FROM USER").isEmpty());
  }
  // The enrolment user could not be made: its Return as Result and Param, and the terminal free.
  TScriptedTerminal refusing(d, [](const QString &, const QString &) { return std::optional<int>(-1002); });
  TTransmit t(4201, d);
  StartEnrollCard(*s, t.Cmd);
  EXPECT_EQ(t.Cmd.Reply, "[]");
  // The event is there when the call returns, because the failure comes before any capture starts.
  EXPECT_EQ(EventTexts(*s), QStringList{EventText(41, d->Token(), -1002, "-1002")});
  EXPECT_FALSE(d->EnrollActive());
}
