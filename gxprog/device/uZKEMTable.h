#pragma once
// The text side of the terminal tables that the vendor's control offers to TFT terminals
// (SSR_GetDeviceData and its kin), without sockets: the filter and option conditions, the field
// lists, the rows of a write, the comma-separated answer, and the columns that only reshape what
// the binary protocol carries (the Base64 name, the windows as HHMM numbers).
//
// Answer text: a header line of column names, then one line per row; values separated by ",",
// lines by CR LF, no line break after the last line (a reader counts lines as rows).
// Write rows: one row per line (CR, LF or both), cells "name=value" separated by TAB; empty cells
// (the TAB that ends every cell) are left out.
#include <QString>
#include <QStringList>

#include <vector>

namespace ZKTable {

enum class TOp { Eq, Ne, Lt, Le, Gt, Ge };

struct TCondition {
  QString Column;
  TOp Op = TOp::Eq;
  QString Value;
};

// "*" or an empty text: no condition. Otherwise conditions "name<op>value" with the operators
// =, <>, !=, <, <=, >, >=, joined by TAB or the word AND. False (vError set) when a part names no
// column or has no operator.
bool ParseConditions(const QString &aText, std::vector<TCondition> &vConditions, QString &vError);
// Numbers compare as numbers when both sides are integers; otherwise texts compare as they stand.
bool Compare(const QString &aValue, TOp aOp, const QString &aWanted);
// "*" or an empty text: every column (an empty list). Otherwise names split at TAB or ",", trimmed.
QStringList ParseFieldNames(const QString &aText);

struct TCell {
  QString Name;
  QString Value;
};
using TRow = std::vector<TCell>;
// The rows of a write. Names are trimmed, values kept as they stand. A cell without "=" is kept
// with the whole text as its name and an empty value, so the caller can name what it refuses.
std::vector<TRow> ParseRows(const QString &aDatas);
// The value of the cell of that name (any letter case) in vValue; false when the row has none.
bool CellValue(const TRow &aRow, const QString &aName, QString &vValue);

// The answer text of a selection.
QString JoinTable(const QStringList &aHeader, const std::vector<QStringList> &aRows);
// A value a table line can carry: no "," and no line break.
bool FitsTableText(const QString &aValue);

// Strict standard Base64 (surrounding blanks ignored); false for anything else.
bool DecodeBase64(const QString &aText, QByteArray &vBytes);

// The user table's Name column: Base64 of the name's UTF-8. Decoding refuses anything that is not
// strict Base64 or not UTF-8.
QString EncodeName(const QString &aName);
bool DecodeName(const QString &aText, QString &vName);

// Window times of the acctimezone table: hours * 100 + minutes as a decimal number without
// leading zeros, against the four digits HHMM of a 56-digit week text.
QString TimeNumber(const QString &aHHMM);
// False when the text is not a number 0..2359 whose last two digits are below 60.
bool TimeDigits(const QString &aNumber, QString &vHHMM);

} // namespace ZKTable
