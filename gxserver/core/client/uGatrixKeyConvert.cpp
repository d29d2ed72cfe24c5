/*
 * Turns the core's comma-separated key table into the lines a PUSH terminal is written with, and
 * converts week windows and dates between the two notations. ConvertCoreKeys maps the header to
 * columns once, then builds a USERINFO text per key line while a window list hands out the numbers
 * its TZ field refers to. The window lines follow after the last key, when the numbers are known.
 * Column order counts: key number, verify mode and expiry are running values that later columns of
 * the same line read.
 */
#include "uGatrixKeyConvert.h"

#include <QStringBuilder>

#include "codepage.h"
#include "uGatrixCommandTools.h"
#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"
#include "uPushZKTecoDevice.h"
#include "uTextRules.h"

// =============================================================================================
// Week windows

namespace GXWeekWindow {

// IsValid refuses this window, so a key gets it only through the fallback in ConvertCoreKeys, when
// none of its three windows is usable.
const QString cClosed = QString(cLength, QLatin1Char('0'));
const QString cAllDay = QStringLiteral("00002359").repeated(7);

// Only the form is tested; hours and minutes are not checked for their range. The all-zero window
// fails too, so callers treat closed, empty and malformed windows alike.
bool IsValid(const QString &aWindow) {
  if (aWindow.size() != cLength) return false;
  bool open = false;
  for (QChar ch : aWindow) {
    if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return false;
    if (ch != QLatin1Char('0')) open = true;
  }
  return open;
}

QString DayFields(const QString &aWindow) {
  // Day d (0 Monday ... 6 Sunday) starts at d * 8; the terminal's table begins with Sunday.
  static const char *const cDays[] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};
  // Positions in the Monday-first text, in the Sunday-first order of cDays, so both arrays must
  // change together: Sunday is day 6 and starts at 6 * 8 = 48. The start time takes four digits
  // there, the end time the next four.
  static const int cOffsets[] = {48, 0, 8, 16, 24, 32, 40};
  QString r;
  r.reserve(200);
  for (int i = 0; i < 7; ++i) {
    const QString day = QLatin1String(cDays[i]);
    r += QLatin1Char('\t') % day % QStringLiteral("Start=") % aWindow.mid(cOffsets[i], 4) % QLatin1Char('\t') % day %
         QStringLiteral("End=") % aWindow.mid(cOffsets[i] + 4, 4);
  }
  return r;
}

// Fourteen values give a whole window (14 * 4 = 56 digits); the count is not tested here.
QString FromDayValues(const QStringList &aValues) {
  QString r;
  r.reserve(cLength);
  for (const QString &v : aValues) {
    const QString t = TqvkCustomStrings::Trim(v);
    // "830" becomes "0830" and an empty value "0000"; of a longer value the last four characters
    // count.
    r += t.size() >= 4 ? t.right(4) : QString(4 - t.size(), QLatin1Char('0')) + t;
  }
  return r;
}

} // namespace GXWeekWindow

using namespace GXWeekWindow;

// =============================================================================================
// Conversion

namespace {

// What a column is turned into. Columns with an unknown name become pfNone and are skipped; sh1 to
// sh3 share pfTZ because they build one field together.
enum TPushField {
  pfNone,
  pfPIN,
  pfName,
  pfExpires,
  pfPri,
  pfStart,
  pfEnd,
  pfVerify,
  pfPasswd,
  pfCard,
  pfTZ,
  pfFingerHash,
  pfFaceHash,
  pfPalmHash,
  pfAlcoholCheck
};

// The core's field names (compared exactly) and what they become.
TPushField FieldOf(const QString &aName) {
  static const QHash<QString, TPushField> cMap = {
      {QStringLiteral("ID"), pfPIN},
      {QStringLiteral("Owner"), pfName},
      {QStringLiteral("Enabled"), pfExpires},
      {QStringLiteral("level"), pfPri},
      {QStringLiteral("Start"), pfStart},
      {QStringLiteral("Finish"), pfEnd},
      {QStringLiteral("AC"), pfVerify},
      {QStringLiteral("Passw"), pfPasswd},
      {QStringLiteral("Card"), pfCard},
      {QStringLiteral("sh1"), pfTZ},
      {QStringLiteral("sh2"), pfTZ},
      {QStringLiteral("sh3"), pfTZ},
      {QStringLiteral("FingerHash"), pfFingerHash},
      {QStringLiteral("FaceHash"), pfFaceHash},
      {QStringLiteral("PalmHash"), pfPalmHash},
      {QStringLiteral("AlcoholCheck"), pfAlcoholCheck},
  };
  return cMap.value(aName, pfNone);
}

// A body line as its values: quotes removed, through the ANSI code page, one trailing "," off.
QStringList LineValues(const QString &aLine) {
  QString s = aLine;
  s.remove(QLatin1Char('"'));
  s = CodePage::AnsiToString(CodePage::StringToAnsi(s));
  // A closing comma would otherwise count as one more, empty value. Only one is removed: "7,A,,"
  // still gives three values, the last one empty.
  if (s.endsWith(QLatin1Char(','))) s.chop(1);
  return s.split(QLatin1Char(','));
}

// "dd.mm.yyyy" as "yyyy-mm-dd".
QString CoreDate(const QString &aValue) { return aValue.mid(6, 4) % QLatin1Char('-') % aValue.mid(3, 2) % QLatin1Char('-') % aValue.mid(0, 2); }

// Text that is no number yields the default -1 and fails like a negative number; "0" passes.
bool IsWholeNumber(const QString &aValue) { return DecimalToInt64Def(aValue, -1) >= 0; }

// The window list while converting: the windows in order of their numbers, found by their text.
class TWindowList {
public:
  // Entered before any key's window so that it gets number 1, which the fixed 0001 at the start of
  // a TZ field relies on.
  TWindowList() { Add(cAllDay); }
  // The window's number; a new window gets the next one.
  int Add(const QString &aWindow) {
    // The index holds positions from 0 while the terminal counts from 1, hence the + 1. Equal
    // windows share a number, so the limit of 50 concerns different windows only.
    const auto it = FIndex.constFind(aWindow);
    if (it != FIndex.constEnd()) return it.value() + 1;
    FWindows << aWindow;
    FIndex.insert(aWindow, int(FWindows.size()) - 1);
    // The number may exceed 50; the caller compares it with cWindows and leaves the key out.
    return int(FWindows.size());
  }
  // The 50 lines for the terminal; windows beyond the 50th are cut off, missing ones are closed.
  QStringList Lines() const {
    QStringList lines;
    for (int n = 1; n <= cWindows; ++n) {
      const QString w = n <= FWindows.size() ? FWindows[n - 1] : cClosed;
      lines << QStringLiteral("DATA UPDATE AccTimeZone UID=") % QString::number(n) % DayFields(w);
    }
    return lines;
  }

private:
  QStringList FWindows;
  QHash<QString, int> FIndex;
};

QString KeyLinesText(const TGXKeyLines &aLines) {
  QStringList texts;
  for (const TGXKeyLine &l : aLines) texts << l.Text;
  return texts.join(QStringLiteral("\r\n"));
}

} // namespace

int ConvertCoreKeys(TGatrixClient *aClient, TZKTecoPushDevice *aDevice, QStringList &aKeys,
                    std::unique_ptr<TGXCoreKeys> &vKeys) {
  vKeys.reset();
  if (aKeys.size() <= 1) return 0;
  const bool logging = aClient && aClient->IsLogging();
  if (logging) aClient->Log({QStringLiteral("Keys From Polvar"), aKeys.join(QStringLiteral("\r\n"))});
  const QStringList header = LineValues(aKeys.takeFirst());
  // A single blank line after the header counts as no keys. The header is already gone from the
  // caller's list at this point.
  if (aKeys.size() == 1 && TqvkCustomStrings::Trim(aKeys.first()).isEmpty()) return 0;

  // Taken before the lines are consumed and returned unchanged, so keys left out below are counted
  // too.
  const int count = int(aKeys.size());
  auto keys = std::make_unique<TGXCoreKeys>();
  QList<TPushField> columns;
  for (const QString &name : header) columns << FieldOf(name);
  TWindowList windows;
  const qint64 token = aDevice ? aDevice->Token() : 0;

  // Running values: a line that lacks a column keeps what the line before set.
  int key = 0;
  int mode = 0;
  // Starts as something other than 1, so without an Enabled column the level is raised by one
  // below.
  int expiry = 0;
  // Lines are taken from the end: users come out in reverse order, windows are numbered in that
  // order, and the running values come from the line further down in the table.
  while (!aKeys.isEmpty()) {
    const QStringList values = LineValues(aKeys.takeLast());
    // The sizes before this line, needed to take its template entries back if the key is dropped
    // halfway.
    const qsizetype fingers = keys->Fingers.size(), faces = keys->Faces.size(), palms = keys->Palms.size();
    QString text;
    QString windowText;
    bool dropped = false;
    auto addText = [&](const QString &aField) {
      // A TAB inside a value would add a field of the core's choosing to the terminal's line.
      if (!GXCommands::IsLineSafe(aField.mid(1))) dropped = true;
      text += aField;
    };
    // Ends at the shorter of header and line, so values without a heading are ignored, and stops
    // early once the key is dropped.
    for (qsizetype c = 0; c < columns.size() && c < values.size() && !dropped; ++c) {
      const QString &v = values[c];
      switch (columns[c]) {
      case pfNone:
        break;
      case pfPIN:
        key = DecimalToIntDef(v, 0);
        // Put in front of what was collected so far, so PIN opens the line wherever the ID column
        // stands. The hash lines read key directly and need ID before them.
        text = QStringLiteral("PIN=") % QString::number(key) % QStringLiteral("\tGrp=1") % text;
        break;
      case pfName:
        addText(QStringLiteral("\tName=") + v);
        break;
      case pfPasswd:
        // Anything but a non-negative whole number is sent as an empty password. The text itself
        // is passed on, so "0012" keeps its zeros.
        addText(QStringLiteral("\tPasswd=") + (IsWholeNumber(v) ? v : QString()));
        break;
      case pfVerify:
        // The core's modes lie 128 higher: 129 gives Verify=1, 128 gives Verify=0. A smaller value
        // writes no field, but the card and template tests still see the negative mode.
        mode = DecimalToIntDef(v, 0) - 128;
        if (mode >= 0) text += QStringLiteral("\tVerify=") + QString::number(mode);
        break;
      case pfStart:
        addText(QStringLiteral("\tStartDatetime=") + CoreDate(v));
        break;
      case pfEnd:
        addText(QStringLiteral("\tEndDatetime=") + CoreDate(v));
        break;
      case pfExpires:
        expiry = DecimalToIntDef(v, 0);
        if (expiry != 1) expiry = 4;
        text += QStringLiteral("\tExpires=") + QString::number(expiry);
        break;
      case pfPri:
        // Reads expiry, so Enabled has to precede level in the header: level 14 gives Pri=14 when
        // Enabled is 1 and Pri=15 when it is 0.
        text += QStringLiteral("\tPri=") + QString::number(DecimalToIntDef(v, 0) + (expiry != 1 ? 1 : 0));
        break;
      case pfCard:
        // The field is written in either case, but empty when the mode uses neither card nor QR
        // code. AC must therefore come before Card.
        addText(QStringLiteral("\tCard=") +
                (TGXBioIdent::CheckCard(mode) || TGXBioIdent::CheckQR(mode) ? v : QString()));
        break;
      case pfTZ: {
        int needed = 0;
        if (IsValid(v)) {
          needed = windows.Add(v);
          windowText += PadWithZeros(QString::number(needed), 4);
        } else {
          windowText += QStringLiteral("0000");
        }
        // Twelve digits mean the third column is in. If sh1 has window 2 and the others none,
        // windowText is 000200000000 and the field TZ=0001000200000000. With fewer than three sh
        // columns no TZ field is written.
        if (windowText.size() == 12) {
          if (windowText == QStringLiteral("000000000000")) {
            // A key without a usable window refers to an explicit closed one. It takes a number
            // like any other window and can itself be the one beyond the 50th.
            needed = windows.Add(cClosed);
            windowText = PadWithZeros(QString::number(needed), 4) + QStringLiteral("00000000");
          }
          text += QStringLiteral("\tTZ=0001") + windowText;
        }
        // A terminal has 50 windows: a key that needs another is left out.
        if (needed > cWindows) dropped = true;
        break;
      }
      case pfFingerHash:
      case pfFaceHash:
      case pfPalmHash: {
        const TPushField f = columns[c];
        const bool needs = f == pfFingerHash ? TGXBioIdent::CheckFinger(mode)
                           : f == pfFaceHash ? TGXBioIdent::CheckFace(mode)
                                             : TGXBioIdent::CheckPalm(mode);
        // An empty hash or "0" counts as no template, and a template the verify mode does not use
        // is not listed.
        if (!needs || v.isEmpty() || v == QLatin1String("0")) break;
        TGXKeyLines &list = f == pfFingerHash ? keys->Fingers : f == pfFaceHash ? keys->Faces : keys->Palms;
        list << TGXKeyLine{key, QString::number(key) % QLatin1Char(' ') % v};
        break;
      }
      case pfAlcoholCheck:
        addText(QStringLiteral("\tAlcoholCheck=") + v);
        break;
      }
    }
    if (dropped) {
      // Without this, template lines would remain for a user that is not written. Windows the key
      // has already added stay in the list and keep their numbers.
      keys->Fingers.resize(fingers);
      keys->Faces.resize(faces);
      keys->Palms.resize(palms);
      if (aClient) aClient->AddStatusEvent(token, 12, key);
      continue;
    }
    keys->Users << TGXKeyLine{key, QStringLiteral("USERINFO ") + text};
  }
  // The list is complete only now. A window that Lines cuts off belongs to dropped keys only.
  keys->TimeZones = windows.Lines();
  if (logging)
    aClient->Log({QStringLiteral("Keys To Device"), KeyLinesText(keys->Users), KeyLinesText(keys->Fingers),
                  KeyLinesText(keys->Palms), KeyLinesText(keys->Faces), keys->TimeZones.join(QStringLiteral("\r\n"))});
  vKeys = std::move(keys);
  return count;
}

// =============================================================================================
// Date aliases

bool TGXDBDateAliases::IsDateName(const QString &aName) {
  return aName.compare(QLatin1String("startdatetime"), Qt::CaseInsensitive) == 0 ||
         aName.compare(QLatin1String("enddatetime"), Qt::CaseInsensitive) == 0;
}

bool TGXDBDateAliases::ReplaceStruct(const TStringList *aAliases, const QString &aStructName,
                                     const QString &aStructValue, QString &vAliasName, QString &vAliasValue) {
  // The base class supplies name, value and result; for the two date columns the value is then
  // replaced, so the call has to come first.
  const bool r = TqvkCustomStructAliases::ReplaceStruct(aAliases, aStructName, aStructValue, vAliasName, vAliasValue);
  // "20250131" becomes "2025-01-31"; a value that already has a dash keeps what the base class
  // gave.
  if (IsDateName(aStructName) && !aStructValue.contains(QLatin1Char('-')))
    vAliasValue = aStructValue.mid(0, 4) % QLatin1Char('-') % aStructValue.mid(4, 2) % QLatin1Char('-') % aStructValue.mid(6, 2);
  return r;
}

bool TGXDBDateAliases::ReplaceAlias(const TStringList *aAliases, const QString &aAliasName, const QString &aAliasValue,
                                    QString &vStructName, QString &vStructValue) {
  const bool r = TqvkCustomStructAliases::ReplaceAlias(aAliases, aAliasName, aAliasValue, vStructName, vStructValue);
  if (IsDateName(aAliasName)) {
    // Starts from the value passed in, not from the base class's result, so "2025-01-31" gives
    // "20250131".
    vStructValue = aAliasValue;
    vStructValue.remove(QLatin1Char('-'));
  }
  return r;
}
