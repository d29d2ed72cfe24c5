#pragma once
// Settings files in the Windows INI form, read and written as the Windows profile functions do:
// "[Section]" lines, "Name=Value" lines under them, ';' comment lines. Section and key names are
// compared without regard to case; blanks around names and values are dropped; a value wholly in
// single or double quotes is read without them; the first of two equal keys wins; keys before the
// first section belong to none and are never read.
//
// Every read takes the file as it is on disk and every write changes it on disk at once (through
// a temporary file, so a crash never leaves half a file); lines the writer does not touch, comments
// included, stay as they are. A file that does not exist reads as empty and is created by the first
// write. The text is read in the encoding its byte-order mark names (the ANSI code page without
// one) and written back in the same encoding; new files are ANSI. Lines end with CR LF.
//
// One process-wide lock per file name, so two objects (or threads) on one file never lose each
// other's writes.
#include <QString>
#include <QStringList>

class TIniFile {
public:
  // aOwnerOnly: every write leaves the file readable and writable by its owner only, from the
  // moment it is in place (for files that hold secrets).
  explicit TIniFile(const QString &aFileName, bool aOwnerOnly = false);

  QString FileName() const { return FFileName; }

  QString ReadString(const QString &Section, const QString &Ident, const QString &Default) const;
  // Decimal, or hexadecimal with "$" or "0x"; Default when absent or not a number.
  int ReadInteger(const QString &Section, const QString &Ident, int Default) const;
  // An integer other than 0 is true; Default when absent or not a number.
  bool ReadBool(const QString &Section, const QString &Ident, bool Default) const;

  // False when the file could not be written. A name with '=' or a line break, a section name with
  // ']' or a line break, or a value with a line break, is refused: it would change other lines.
  bool WriteString(const QString &Section, const QString &Ident, const QString &Value);
  bool WriteInteger(const QString &Section, const QString &Ident, int Value);
  // "1" or "0".
  bool WriteBool(const QString &Section, const QString &Ident, bool Value);

  bool SectionExists(const QString &Section) const;
  bool ValueExists(const QString &Section, const QString &Ident) const;
  // Key names of a section in file order (each name once).
  QStringList ReadSection(const QString &Section) const;
  // Section names in file order (each name once).
  QStringList ReadSections() const;
  // "Name=Value" lines of a section, values as ReadString gives them.
  QStringList ReadSectionValues(const QString &Section) const;

  // True when the key is gone (also when it was never there); false only when writing failed.
  bool DeleteKey(const QString &Section, const QString &Ident);
  bool EraseSection(const QString &Section);

private:
  QString FFileName;
  bool FOwnerOnly = false;
};
