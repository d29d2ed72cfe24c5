#pragma once
// Every modal question of the windows goes through here: message boxes, the input box and the
// file dialog. A test installs a handler that answers them in place of a person, so no modal
// dialog can ever block a test; without a display and without a handler nothing is shown and
// the answer is "no".
#include <QString>

#include <functional>

class QWidget;

struct TqvkDialogRequest {
  enum TKind { dkMessage, dkInput, dkOpenFile, dkSaveFile };
  // The message box's kind of question.
  enum TType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3 };
  TKind Kind = dkMessage;
  QString Caption;
  // The message, or the input box's prompt.
  QString Text;
  TType Type = mtInformation;
  // Yes and No buttons instead of one OK button.
  bool YesNo = false;
  // The input box's current text, or the file dialog's folder.
  QString Value;
  QString Filter;
  // The input box shows "*" for each character (passwords).
  bool Password = false;
};

// Returns the answer (Yes / OK / a value was chosen); vValue is the text typed or the file chosen.
using TqvkDialogHandler = std::function<bool(const TqvkDialogRequest &aRequest, QString &vValue)>;

class TqvkDialogs {
public:
  // None restores the real dialogs.
  static void SetHandler(TqvkDialogHandler aHandler);
  static bool HasHandler();

  // True for Yes (YesNo) or OK.
  static bool Message(QWidget *aParent, const QString &aCaption, const QString &aText,
                      TqvkDialogRequest::TType aType, bool aYesNo);
  // True when OK was pressed; vValue holds the text.
  static bool InputQuery(QWidget *aParent, const QString &aCaption, const QString &aPrompt, QString &vValue);
  // True when a file was chosen; vFileName holds its full name.
  static bool OpenFile(QWidget *aParent, const QString &aCaption, const QString &aFolder,
                       const QString &aFilter, QString &vFileName);

  // True when a file name was chosen to save to; vFileName proposes one and holds the choice.
  static bool SaveFile(QWidget *aParent, const QString &aCaption, const QString &aFilter, QString &vFileName);
  // An input box whose text is not shown; nothing is proposed.
  static bool PasswordQuery(QWidget *aParent, const QString &aCaption, const QString &aPrompt, QString &vValue);

private:
  // An open or save box starting at aStart (a folder or a proposed file).
  static bool FileQuery(QWidget *aParent, TqvkDialogRequest::TKind aKind, const QString &aCaption,
                        const QString &aStart, const QString &aFilter, QString &vFileName);
  static bool Ask(QWidget *aParent, const TqvkDialogRequest &aRequest, QString &vValue);
};
