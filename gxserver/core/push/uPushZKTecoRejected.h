#pragma once
// Lines of a terminal's upload that cannot be read as records of the upload's table: a PIN that
// is not a number the tables can hold, fields not separated by TABs, a row kind the table does
// not carry, a table this server does not know. Such a line is never stored as a guess; it is
// kept as it came in the terminal's own table "RejectedLines" (time, terminal, table, reason,
// line), so nothing the terminal sent is lost and the upload can still be answered. A record whose
// time is no real date and time is such a line too.
#include <QList>
#include <QString>

#include "datetime.h"

class TqvkCustomColumnList;
class TSQLiteDatabase;

struct TZKTecoRejectedLine {
  QString Line;
  QString Reason;
};
using TZKTecoRejectedLines = QList<TZKTecoRejectedLine>;

namespace ZKTecoRejected {

// The upload tables of an attendance terminal this server reads.
bool IsKnownAttTable(const QString &aTable);
// Moves every row of aRows (an attendance upload of aTable, as LoadUploadRows made it) that is
// not a readable record of that table to vRejected, with its reason.
void SplitAttUpload(const QString &aTable, TqvkCustomColumnList *aRows, TZKTecoRejectedLines &vRejected);
// The same for an access-control terminal's upload: a user, template or photo row whose PIN is
// missing or not one the tables can hold.
void SplitAccUpload(TqvkCustomColumnList *aRows, TZKTecoRejectedLines &vRejected);
// The same for the rows of an upload of events (an attendance terminal's ACC_EVENT, an
// access-control terminal's rtlog), each of which becomes an access or operation record: a row
// whose first cell (its time) is no real date and time.
void SplitEventUpload(TqvkCustomColumnList *aRows, TZKTecoRejectedLines &vRejected);
// Whether the text is a record's time: "yyyy-mm-dd hh:nn:ss" (six numbers between "-", " " and
// ":") that is a real date and time of day.
bool IsRecordTime(const QString &aText);
// Whether the text is a PIN the tables can hold: decimal digits only, 0 to 2147483647.
bool IsPin(const QString &aText);
// Appends the lines to the terminal's "RejectedLines" table (made when missing), on the
// connection that stores the upload's rows (in its transaction), stamped aNow; a line the table
// holds already for the same upload table (sent again) is not added again. Whether they were all
// written (vError: SQLite's reason when not).
bool Store(TSQLiteDatabase &aConnection, const QString &aTerminal, const QString &aTable,
           const TZKTecoRejectedLines &aLines, TDateTime aNow, QString *vError = nullptr);

} // namespace ZKTecoRejected
