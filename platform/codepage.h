#pragma once
// Conversion between the program's text (QString) and the bytes of text files and the wire.
// Files the system writes are in the ANSI code page, Windows-1251, without a byte-order mark;
// reading honours UTF-8 and UTF-16 byte-order marks.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

enum class TTextEncoding { teAnsi, teUTF8, teUTF16LE, teUTF16BE };

namespace CodePage {

// Windows-1251 bytes to text and back. Characters the code page cannot hold become '?'.
QString AnsiToString(QByteArrayView aBytes);
QByteArray StringToAnsi(const QString &aText);
// One character of the code page; '?' when it has none.
char CharToAnsi(QChar aChar);

// The byte-order mark of an encoding (empty for the ANSI code page).
QByteArray Preamble(TTextEncoding aEncoding);
// Detects a UTF-8 / UTF-16 LE / UTF-16 BE byte-order mark (dropped from the text); without one the
// bytes are read in the ANSI code page.
QString DecodeText(const QByteArray &aBytes, TTextEncoding *vEncoding = nullptr);
// The encoding DecodeText reads the bytes in (by their byte-order mark).
TTextEncoding EncodingOf(QByteArrayView aBytes);
// Text that may be UTF-8 without a byte-order mark: bytes that are valid UTF-8 are read as UTF-8,
// any others as DecodeText reads them (a mark, else the ANSI code page).
QString DecodeUtf8OrAnsi(const QByteArray &aBytes);
QByteArray EncodeText(const QString &aText, TTextEncoding aEncoding, bool aWithPreamble);

// Whole-file helpers. False with a reason in vError when the file cannot be read or written.
bool ReadTextFile(const QString &aFileName, QString &vText, TTextEncoding *vEncoding = nullptr,
                  QString *vError = nullptr);
bool WriteTextFile(const QString &aFileName, const QString &aText,
                   TTextEncoding aEncoding = TTextEncoding::teAnsi, bool aWithPreamble = false,
                   QString *vError = nullptr);

} // namespace CodePage
