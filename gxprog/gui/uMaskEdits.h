#pragma once
// The address and port edits the utility's dialogs share: a masked IPv4 edit of four blank-padded
// octets ("   .   .   .   " when empty) that turns a pasted "10.2.30.4" into the mask's form, and
// a port edit that takes digits only and never a number above 65535.
#include <QLineEdit>
#include <QString>

// The address typed into a mask, compacted (NormalizeIPAddress), is valid when it is four
// dot-separated numbers 0..255 and its first and last octets are neither empty nor only zeros.
bool IsValidIPAddress(const QString &aText);
// A port text is valid when it is a number 1..65535.
bool IsValidPort(const QString &aText);
// A clipboard text of exactly four "."-separated parts with each part shorter than three
// characters left-padded with blanks to three, so that a paste fills the mask; other texts as
// they are.
QString PrepareIPForMask(const QString &aText);

class TIPMaskEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TIPMaskEdit(QWidget *aParent = nullptr);

  // Nothing typed yet.
  bool IsEmptyMask() const;
  // The address with blanks dropped and the octets' leading zeros removed.
  QString IPText() const;
  // The text with all blanks removed (the octets as typed).
  QString RawText() const;
  // Shows an address ("10.2.30.4") in the mask.
  void SetIPText(const QString &aAddress);

  // Shift+Insert or Ctrl+V was pressed: the clipboard is prepared (PrepareIPForMask) and the
  // caret put at the start before the paste.
  void PrepareClipboard();

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;
};

class TPortEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TPortEdit(QWidget *aParent = nullptr);

  // Whether typing aDigit at the caret keeps the number below 65536.
  bool AcceptsDigit(QChar aDigit) const;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;
};

// Shift+Insert or Ctrl+V.
bool IsPasteKey(const QKeyEvent *aEvent);
