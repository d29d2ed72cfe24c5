/*
 * Every operation works on the file itself: under the file's lock, Load turns it into a list of
 * lines, FindSection narrows these to one section and FindKey looks for a key inside it. Writers
 * then change that list and hand it to Save, which replaces the file. The object keeps no parsed
 * text, just the name and the access choice. The lock is not recursive, so a method built on
 * another locking method, such as ReadInteger on ReadString, must not take it as well.
 */
#include "inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <memory>
#include <mutex>

#include "codepage.h"
#include "formatsettings.h"

namespace {

// One lock per absolute file name, kept for the life of the process.
std::mutex &FileLock(const QString &aFileName) {
  // guard protects the table alone and is released on return; the caller locks the returned mutex
  // itself. The mutexes live behind pointers because the table moves its entries as it grows, and
  // a reference handed out earlier must stay valid.
  static std::mutex guard;
  static QHash<QString, std::shared_ptr<std::mutex>> locks;
  // A relative and an absolute spelling of one path must lead to the same lock.
  const QString key = QFileInfo(aFileName).absoluteFilePath();
  std::lock_guard<std::mutex> g(guard);
  std::shared_ptr<std::mutex> &m = locks[key];
  if (!m) m = std::make_shared<std::mutex>();
  return *m;
}

struct TIniText {
  QStringList Lines;
  TTextEncoding Encoding = TTextEncoding::teAnsi;
};

TIniText Load(const QString &aFileName) {
  TIniText t;
  QFile f(aFileName);
  if (!f.open(QIODevice::ReadOnly)) return t;
  const QString text = CodePage::DecodeText(f.readAll(), &t.Encoding);
  QString normal = text;
  // CR LF goes first: replacing single CRs before it would turn each CR LF into two breaks and put
  // a blank line after every line.
  normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  t.Lines = normal.split(QLatin1Char('\n'));
  // The line break after the last line does not start another line.
  if (!t.Lines.isEmpty() && t.Lines.last().isEmpty()) t.Lines.removeLast();
  return t;
}

bool Save(const QString &aFileName, const TIniText &aText, bool aOwnerOnly) {
  QString text;
  for (const QString &line : aText.Lines) text += line + QStringLiteral("\r\n");
  QSaveFile f(aFileName);
  if (!f.open(QIODevice::WriteOnly)) return false;
  // The temporary file gets its rights before it holds a byte: the file is never in place, nor
  // its content anywhere, with more than its owner's rights.
  if (aOwnerOnly && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return false;
  // The last argument asks for a byte-order mark, which an ANSI file does not get; without it Load
  // would take a Unicode file for ANSI the next time.
  const QByteArray bytes = CodePage::EncodeText(text, aText.Encoding, aText.Encoding != TTextEncoding::teAnsi);
  // Leaving before commit discards the temporary file, so the old file stays as it was.
  if (f.write(bytes) != bytes.size()) return false;
  return f.commit();
}

bool SectionName(const QString &aLine, QString &vName) {
  const QString t = aLine.trimmed();
  if (!t.startsWith(QLatin1Char('['))) return false;
  const int close = int(t.indexOf(QLatin1Char(']')));
  // For "[Net]" the bracket is at 4, so 3 characters from position 1 are taken. "[Net" without a
  // bracket also gives "Net", and text after the bracket is ignored.
  vName = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
  return true;
}

bool KeyLine(const QString &aLine, QString &vName, QString &vValue) {
  const QString t = aLine.trimmed();
  if (t.isEmpty() || t.startsWith(QLatin1Char(';'))) return false;
  const int eq = int(t.indexOf(QLatin1Char('=')));
  // Refuses a line without '=' (-1) and one that starts with it (0), which has no name.
  if (eq <= 0) return false;
  vName = t.left(eq).trimmed();
  if (vName.isEmpty()) return false;
  QString v = t.mid(eq + 1).trimmed();
  // The size test keeps a value that is a single quote character from counting as both its own
  // opening and closing quote. Blanks inside the quotes survive, as trimming came before.
  if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
    v = v.mid(1, v.size() - 2);
  vValue = v;
  return true;
}

bool Same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The span of the first section of that name: its header line and the line after its last line.
bool FindSection(const QStringList &aLines, const QString &aSection, int &vHeader, int &vEnd) {
  // For "[A]", "x=1", "[B]" a search for "a" gives header 0 and end 2, so the keys lie from header
  // + 1 up to but not including end. A later section of the same name is not reached. Without a
  // match both outputs stay unset.
  for (int i = 0; i < aLines.size(); ++i) {
    QString name;
    if (!SectionName(aLines[i], name) || !Same(name, aSection.trimmed())) continue;
    vHeader = i;
    vEnd = i + 1;
    while (vEnd < aLines.size() && !SectionName(aLines[vEnd], name)) ++vEnd;
    return true;
  }
  return false;
}

int FindKey(const QStringList &aLines, int aFrom, int aTo, const QString &aIdent, QString *vValue = nullptr) {
  for (int i = aFrom; i < aTo; ++i) {
    QString name, value;
    if (KeyLine(aLines[i], name, value) && Same(name, aIdent.trimmed())) {
      if (vValue) *vValue = value;
      return i;
    }
  }
  return -1;
}

bool HasBreak(const QString &s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

} // namespace

TIniFile::TIniFile(const QString &aFileName, bool aOwnerOnly) : FFileName(aFileName), FOwnerOnly(aOwnerOnly) {}

QString TIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default) const {
  std::lock_guard<std::mutex> g(FileLock(FFileName));
  const TIniText t = Load(FFileName);
  int header, end;
  QString value;
  // A key that is present with nothing after '=' gives empty text, not Default.
  if (FindSection(t.Lines, Section, header, end) && FindKey(t.Lines, header + 1, end, Ident, &value) >= 0) return value;
  return Default;
}

int TIniFile::ReadInteger(const QString &Section, const QString &Ident, int Default) const {
  return SysUtils::StrToIntDef(ReadString(Section, Ident, QString()), Default);
}

bool TIniFile::ReadBool(const QString &Section, const QString &Ident, bool Default) const {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value) {
  const QString section = Section.trimmed();
  const QString ident = Ident.trimmed();
  // Besides the breaks, a key starting with '[' would be read back as a section header and one
  // starting with ';' as a comment.
  if (section.isEmpty() || ident.isEmpty() || section.contains(QLatin1Char(']')) || ident.contains(QLatin1Char('=')) ||
      ident.startsWith(QLatin1Char('[')) || ident.startsWith(QLatin1Char(';')) || HasBreak(section) ||
      HasBreak(ident) || HasBreak(Value))
    return false;
  std::lock_guard<std::mutex> g(FileLock(FFileName));
  // Loading happens under the same lock as saving; otherwise a write by another thread in between
  // would be lost.
  TIniText t = Load(FFileName);
  const QString line = ident + QLatin1Char('=') + Value;
  int header, end;
  if (!FindSection(t.Lines, section, header, end)) {
    t.Lines << QLatin1Char('[') + section + QLatin1Char(']') << line;
    return Save(FFileName, t, FOwnerOnly);
  }
  const int at = FindKey(t.Lines, header + 1, end, ident);
  if (at >= 0) {
    t.Lines[at] = line;
  } else {
    // After the last line of the section that is not blank.
    int pos = end;
    while (pos > header + 1 && t.Lines[pos - 1].trimmed().isEmpty()) --pos;
    // In "[A]", "x=1", "", "[B]" the section ends at 3 and pos steps back to 2, so the new key
    // follows "x=1" and the blank line still separates the sections.
    t.Lines.insert(pos, line);
  }
  return Save(FFileName, t, FOwnerOnly);
}

bool TIniFile::WriteInteger(const QString &Section, const QString &Ident, int Value) {
  return WriteString(Section, Ident, QString::number(Value));
}

bool TIniFile::WriteBool(const QString &Section, const QString &Ident, bool Value) {
  return WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString &Section) const {
  std::lock_guard<std::mutex> g(FileLock(FFileName));
  int header, end;
  return FindSection(Load(FFileName).Lines, Section, header, end);
}

bool TIniFile::ValueExists(const QString &Section, const QString &Ident) const {
  std::lock_guard<std::mutex> g(FileLock(FFileName));
  const TIniText t = Load(FFileName);
  int header, end;
  return FindSection(t.Lines, Section, header, end) && FindKey(t.Lines, header + 1, end, Ident) >= 0;
}

QStringList TIniFile::ReadSection(const QString &Section) const {
  QStringList r;
  // No lock here, since ReadSectionValues takes it. KeyLine splits at the first '=', so a name
  // holds none and the cut is exact.
  for (const QString &line : ReadSectionValues(Section)) r << line.left(line.indexOf(QLatin1Char('=')));
  return r;
}

QStringList TIniFile::ReadSections() const {
  std::lock_guard<std::mutex> g(FileLock(FFileName));
  QStringList r;
  // The loop's reference to Lines keeps the whole temporary from Load alive until the loop ends.
  for (const QString &line : Load(FFileName).Lines) {
    QString name;
    if (SectionName(line, name) && !name.isEmpty()) {
      bool seen = false;
      for (const QString &s : r) seen = seen || Same(s, name);
      if (!seen) r << name;
    }
  }
  return r;
}

QStringList TIniFile::ReadSectionValues(const QString &Section) const {
  std::lock_guard<std::mutex> g(FileLock(FFileName));
  const TIniText t = Load(FFileName);
  QStringList r, names;
  int header, end;
  if (!FindSection(t.Lines, Section, header, end)) return r;
  for (int i = header + 1; i < end; ++i) {
    QString name, value;
    if (!KeyLine(t.Lines[i], name, value)) continue;
    bool seen = false;
    for (const QString &n : names) seen = seen || Same(n, name);
    // Later repeats are skipped to agree with FindKey, which stops at the first: "a=1", "A=2"
    // gives just "a=1".
    if (seen) continue;
    names << name;
    r << name + QLatin1Char('=') + value;
  }
  return r;
}

bool TIniFile::DeleteKey(const QString &Section, const QString &Ident) {
  std::lock_guard<std::mutex> g(FileLock(FFileName));
  TIniText t = Load(FFileName);
  int header, end;
  // Nothing to delete means nothing to save, so a missing file is not created here.
  if (!FindSection(t.Lines, Section, header, end)) return true;
  const int at = FindKey(t.Lines, header + 1, end, Ident);
  if (at < 0) return true;
  t.Lines.removeAt(at);
  return Save(FFileName, t, FOwnerOnly);
}

bool TIniFile::EraseSection(const QString &Section) {
  std::lock_guard<std::mutex> g(FileLock(FFileName));
  TIniText t = Load(FFileName);
  int header, end;
  if (!FindSection(t.Lines, Section, header, end)) return true;
  // Runs backwards so that the indexes still to be removed do not shift. Comments and blank lines
  // up to the next header go too.
  for (int i = end - 1; i >= header; --i) t.Lines.removeAt(i);
  return Save(FFileName, t, FOwnerOnly);
}
