#pragma once
// Text rules the push side, the client side and the store share: serial numbers, decimal
// numbers as terminals and clients write them, lines of a text.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "datetime.h"

// A serial number names the terminal's database file, so only plain names are taken:
// 1 to 64 characters, each an ASCII letter, a digit, "-" or "_".
constexpr int cMaxSerialNumberLength = 64;
bool IsValidSerialNumber(const QString &aSerialNumber);

// Decimal integers as the terminals write them: leading blanks allowed, an optional sign, digits
// to the end (no "$" or "0x" hexadecimal, unlike SysUtils::StrToIntDef). Anything else, or a
// value out of range, gives aDefault.
int DecimalToIntDef(const QString &S, int aDefault);
int DecimalToIntDef(QStringView S, int aDefault);
qint64 DecimalToInt64Def(const QString &S, qint64 aDefault);

// A terminal's date and time "yyyy-mm-dd hh:nn:ss" (six numbers between "-", blank and ":"):
// whether S is a real date and time in that form (vTime: it, else 0; vBadDate: numbers in range
// that make no calendar date). The terminal side reads its records' times so, and the lines it
// cannot store are told apart so.
bool ReadDeviceTime(const QString &S, TDateTime &vTime, bool *vBadDate = nullptr);

// The lines of a text split at CR LF, CR or LF (a final line break adds no empty line).
QStringList SplitTextLines(const QString &aText);
// A line of nothing but blanks and control characters (empty once trimmed), checked in place.
bool IsBlankLine(QStringView aLine);

// The lines of a text one at a time, as SplitTextLines gives them, from the text itself or from
// the bytes it came as (read as CodePage::DecodeText reads them). A large body is never held as
// one whole text beside its bytes: each line is decoded when it is taken, and what was taken can
// be let go (Compact).
class TTextLineReader {
public:
  TTextLineReader() = default;
  explicit TTextLineReader(const QString &aText);
  explicit TTextLineReader(const QByteArray &aBytes);

  bool AtEnd() const { return FPos >= Size(); }
  // The next line; false when none is left.
  bool Next(QString &vLine);
  // Characters (or bytes) not read yet.
  qsizetype Left() const { return Size() - FPos; }
  // Frees what was read once it is the larger part (the rest is copied), all of it at the end.
  void Compact();

private:
  qsizetype Size() const { return FBytesMode ? FBytes.size() : FText.size(); }
  QString FText;
  QByteArray FBytes;
  bool FBytesMode = false;
  bool FUtf8 = false;
  qsizetype FPos = 0;
};

// SplitTextLines(CodePage::DecodeText(aBytes)), one line decoded at a time.
QStringList DecodeTextLines(const QByteArray &aBytes);
