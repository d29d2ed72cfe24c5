// Uploads are read, converted and stored in parts of lines: whatever the part size, a terminal's
// database ends up as it does when the whole upload is one part, and the answer is the same.
#include "push_fixture.h"

#include <random>

#include <sqlite3.h>

#include <QFile>

#include "codepage.h"
#include "qvklogger.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uTextRules.h"

namespace {

class PushUploadParts : public PushFixture {
protected:
  // The terminal list is made again (as by a server restarted) with uploads cut in parts of
  // aLines.
  void UseParts(int aLines) {
    FList.reset();
    FContext.reset();
    FConfig.UploadPartLines = aLines;
  }
  QStringList Select(TZKTecoPushDevice *d, const QString &aSQL) {
    TqvkCustomColumnList rows;
    rows.SetNameValueSeparator(QLatin1Char('\t'));
    rows.SetColumnSeparator(QLatin1Char('\t'));
    rows.SetCellNameValueSeparator(QLatin1Char('='));
    EXPECT_TRUE(d->DB()->Query(aSQL, &rows)) << aSQL.toStdString();
    return rows.ToStringList();
  }
  // Everything an upload may have written, in a fixed order (the rejected lines without their
  // time and terminal, which differ).
  QStringList Stored(TZKTecoPushDevice *d) {
    QStringList r;
    for (const char *table : {"AttLog", "OpLog", "USER", "FP", "OptionInfo", "AC_STATUS"})
      r << QString::fromLatin1(table) + QStringLiteral(":")
        << Select(d, QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(QLatin1String(table)));
    TStringList tables;
    d->DB()->Query(QStringLiteral("SELECT name FROM sqlite_master WHERE name='RejectedLines'"), &tables);
    if (tables.Count() > 0)
      r << QStringLiteral("RejectedLines:")
        << Select(d, QStringLiteral("SELECT UploadTable, Reason, Line FROM RejectedLines ORDER BY ID"));
    return r;
  }
  struct TResult {
    int Answer = 0;
    QStringList Rows, Stored;
  };
  TResult Upload(const QString &aSN, const char *aKind, const char *aTable, const QString &aBody) {
    TZKTecoPushDevice *d = Quiet(aSN, QLatin1String(aKind));
    EXPECT_TRUE(d);
    if (!d) return {};
    TResult r;
    std::unique_ptr<TqvkCustomColumnList> rows;
    r.Answer = d->Exchanger()->ProcessUpload(QLatin1String(aTable), aBody, 0, rows);
    r.Rows = rows ? rows->ToStringList() : QStringList();
    r.Stored = Stored(d);
    return r;
  }
};

} // namespace

TEST_F(PushUploadParts, EveryPartSizeStoresWhatOnePartStores) {
  struct TCase {
    const char *Kind;
    const char *Table;
    const char *Body;
  } cases[] = {
      // Repeats within the filter's seconds are dropped across parts too; unreadable lines are
      // kept as rejected; blank lines and CR LF are no records.
      {"att", "ATTLOG",
       "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\r\n5\t2024-01-01 10:00:03\t0\t1\t0\t0\t0\r\n\r\nabc\t2024-01-01 10:00:04\t0\t1\n"
       "6\t2024-01-01 10:00:05\t0\t1\t0\t0\t0\n \t \n7\t2024-02-30 10:00:05\t0\t1\n5\t2024-01-01 10:00:05\t0\t1\t0\t0\t0\n"
       "8\t2024-01-01 10:00:06\t0\t1\t0\t0\t0\t1\t\t365\n"},
      // Operation records converted because the first row is one, the rows they carry stored as
      // sent, administrators among them, a kind the table does not carry rejected.
      {"att", "OPERLOG",
       "OPLOG 4\t0\t2024-01-01 10:00:00\t1\t0\t0\t0\nUSER PIN=7\tName=Ann\tPri=0\nOptionInfo OptionName=VOLUME\tOptionValue=1\n"
       "OPLOG 4\t0\t2024-01-01 10:00:02\t1\t0\t0\t0\nUSER PIN=8\tName=Boss\tPri=14\nFP PIN=7\tFID=3\tSize=8\tValid=1\tTMP=QUJDREVG\n"
       "OPLOG 5\t0\t2024-01-01 10:00:09\t2\t0\t0\t0"},
      // The first row is no operation record: none of the upload's is converted.
      {"att", "OPERLOG", "USER PIN=9\tName=Cy\tPri=0\nOPLOG 4\t0\t2024-01-01 10:00:00\t1\t0\t0\t0\nUSER PIN=abc\tName=X\tPri=0"},
      {"att", "ACC_EVENT",
       "time=2024-01-01 10:00:00\tpin=12\tcardno=77\teventaddr=1\tevent=61\n"
       "time=2024-01-01 10:00:01\tpin=12\tcardno=77\teventaddr=1\tevent=61\n"
       "time=2024-01-01 10:00:02\tpin=12\tcardno=77\teventaddr=1\tevent=62\n"
       "time=2024-01-01 10:00:03\tpin=12\tcardno=77\teventaddr=1\tevent=7"},
      {"att", "OPTIONS", "LockOn=7,ODD=9\nVOLUME=3"},
      {"att", "NOSUCH", "USER PIN=1\tName=X\tPri=0\nUSER PIN=2\tName=Y\tPri=0"},
      {"acc", "RTLOG",
       "time=2024-01-01 10:00:00\tpin=3\tcardno=0\teventaddr=1\tevent=0\tinoutstatus=0\tverifytype=1\n"
       "time=2024-01-01 10:00:01\tpin=0\tcardno=0\teventaddr=1\tevent=100\tinoutstatus=0\tverifytype=0\n"
       "time=2024-01-01 10:00:02\tpin=4\tcardno=0\teventaddr=1\tevent=0\tinoutstatus=0\tverifytype=1"},
      {"acc", "TABLEDATA",
       "user uid=1\tcardno=5\tpin=abc\tpassword=\tgroup=0\nuser uid=2\tcardno=6\tpin=2\tpassword=\tgroup=0\n"
       "user uid=3\tcardno=7\tpin=3\tpassword=\tgroup=0"},
      {"acc", "AC_STATUS", "1\n2"},
  };
  int n = 0;
  for (const TCase &c : cases) {
    const QString body = QString::fromLatin1(c.Body);
    UseParts(TZKTecoPushDeviceExchanger::cUploadPartLines);
    const TResult whole = Upload(QStringLiteral("W%1").arg(n), c.Kind, c.Table, body);
    // Something of each upload is stored or kept as rejected.
    EXPECT_TRUE(whole.Answer > 0 || whole.Stored.contains(QStringLiteral("RejectedLines:"))) << c.Body;
    for (int lines : {1, 2, 3}) {
      UseParts(lines);
      const TResult cut = Upload(QStringLiteral("P%1_%2").arg(n).arg(lines), c.Kind, c.Table, body);
      EXPECT_EQ(cut.Answer, whole.Answer) << c.Table << " in parts of " << lines << ": " << c.Body;
      EXPECT_EQ(cut.Rows, whole.Rows) << c.Table << " in parts of " << lines;
      EXPECT_EQ(cut.Stored, whole.Stored) << c.Table << " in parts of " << lines;
    }
    ++n;
  }
}

// A part that cannot be stored after others were leaves the upload unconfirmed, however many
// parts came before it.
TEST_F(PushUploadParts, APartRefusedLateIsNotConfirmed) {
  UseParts(1);
  TZKTecoPushDevice *d = Quiet("F1", "att");
  ASSERT_TRUE(d);
  // The terminal's database refuses one PIN.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(d->DB()->FileName().toUtf8().constData(), &db), SQLITE_OK);
  // The terminal's own connection may still be writing its start-up rows.
  sqlite3_busy_timeout(db, 30000);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON AttLog WHEN NEW.Pin=7 BEGIN SELECT RAISE(ABORT, "
                         "'disk refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::unique_ptr<TqvkCustomColumnList> rows;
  EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG",
                                          "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n6\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n"
                                          "7\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n8\t2024-01-01 10:00:00\t0\t1\t0\t0\t0",
                                          0, rows),
            TZKTecoPushDeviceExchanger::cNotStored);
  // Sent again without the refused record, the upload is confirmed whole, each record once.
  EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG",
                                          "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n6\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n"
                                          "8\t2024-01-01 10:00:00\t0\t1\t0\t0\t0",
                                          0, rows),
            3);
  EXPECT_EQ(Select(d, "SELECT COUNT(*) FROM AttLog"), QStringList({"COUNT(*)=3"}));
}

// A later part is read on a database worker; what it logs names the terminal as the first
// part's entries do.
TEST_F(PushUploadParts, ALaterPartLogsUnderItsTerminal) {
  TqvkCustomLogger logger(Context()->Clock());
  logger.SetFileName(FDir.filePath("parts.log"));
  logger.SetClearAfterSave(false);
  UseParts(1);
  Context()->SetPushLogger(&logger);
  TZKTecoPushDevice *d = Quiet("L1", "att");
  ASSERT_TRUE(d);
  std::unique_ptr<TqvkCustomColumnList> rows;
  EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG",
                                          "5\t2024-02-30 10:00:00\t0\t1\t0\t0\t0\n6\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n"
                                          "7\t2024-02-31 10:00:00\t0\t1\t0\t0\t0",
                                          0, rows),
            1);
  logger.SaveLog();
  QFile f(logger.FileName());
  const QString log = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  Context()->SetPushLogger(nullptr);
  // The second part (the first is a line without a real time, kept as rejected) is read on a
  // database worker.
  EXPECT_TRUE(log.contains("L1\tX\tL1\tContentLength=0\tReadColumnsData\tATTLOG\t6\\t2024-01-01 10:00:00"))
      << log.toStdString();
  EXPECT_TRUE(log.contains("L1\tX\tL1\tRejected lines\ttable=ATTLOG\tCount=2")) << log.toStdString();
}

// The lines read one at a time from the bytes of a body are the lines of its whole text, in
// every encoding a body may come in, malformed UTF-8 included, also when what was read is let
// go between lines.
TEST(TextLineReader, GivesTheLinesOfTheWholeText) {
  std::mt19937 random(7);
  const char pieces[][6] = {"a", "\r", "\n", "\r\n", "\xc3\xa9", "\xe2\x82", "\xff", "\t", "\x80", "\xe2\x82\xac",
                            " ", "\xf0\x9f", "\xc3", "\n\r"};
  const QByteArray preambles[] = {QByteArray(), "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
  for (int round = 0; round < 4000; ++round) {
    QByteArray bytes = preambles[round % 4];
    const int n = int(random() % 12);
    for (int i = 0; i < n; ++i) bytes += pieces[random() % std::size(pieces)];
    const QStringList whole = SplitTextLines(CodePage::DecodeText(bytes));
    EXPECT_EQ(DecodeTextLines(bytes), whole) << bytes.toHex().constData();
    TTextLineReader reader(bytes);
    QStringList read;
    QString line;
    while (reader.Next(line)) {
      read << line;
      reader.Compact();
    }
    EXPECT_EQ(read, whole) << bytes.toHex().constData();
    EXPECT_EQ(reader.Left(), 0);
    TTextLineReader text(CodePage::DecodeText(bytes));
    read.clear();
    while (text.Next(line)) {
      read << line;
      text.Compact();
    }
    EXPECT_EQ(read, whole) << bytes.toHex().constData();
  }
}
