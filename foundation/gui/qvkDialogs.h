#pragma once
// Every modal question of the windows goes through here: message boxes, the input box and the
// file dialog. A test installs a handler that answers them in place of a person, so no modal
// dialog can ever block a test; without a display and without a handler nothing is shown and
// the answer is "no".
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDialog;
class QMessageBox;
class QWidget;

struct TqvkDialogRequest {
  enum TKind { dkMessage, dkInput, dkOpenFile, dkSaveFile, dkCheckList };
  // The message box's kind of question.
  enum TType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3 };
  TKind Kind = dkMessage;
  QString Caption;
  // The message, or the input box's prompt.
  QString Text;
  TType Type = mtInformation;
  // Yes and No buttons instead of one OK button.
  bool YesNo = false;
  // A message box's answers, as a handler returns them: No (false; for an OK/Cancel box, its
  // Cancel), Yes or OK (true), and the Cancel button of a Yes/No/Cancel box.
  enum TAnswer { anNo = 0, anYes = 1, anCancel = 2 };
  // A Cancel button after the others: OK/Cancel, or Yes/No/Cancel with YesNo.
  bool Cancel = false;
  // The button the box opens with as its default (the one Enter presses), named by its answer.
  TAnswer Default = anYes;
  // The input box's current text, the open dialog's folder, or the name the save dialog proposes.
  QString Value;
  QString Filter;
  // The input box shows "*" for each character (passwords).
  bool Password = false;
  // The input box's choices (a drop-down list instead of a text), or the check list's rows. The
  // answer of a check list names the marked rows, one per line, as the list shows them.
  QStringList Items;
  // The check list's first row marks and clears all the others (ToggleWithAllRow).
  bool AllRow = false;
  // The buttons that answer yes and no, when not the standard ones.
  QString AcceptText;
  QString RejectText;
  // The input box's edit: its tool tip, at most that many characters (0: no limit), digits only.
  QString Hint;
  int MaxLength = 0;
  bool Digits = false;
};

// Returns the answer, a TqvkDialogRequest::TAnswer (true: Yes / OK / a value was chosen; false: No /
// Cancel); vValue is the text typed or the file chosen.
using TqvkDialogHandler = std::function<int(const TqvkDialogRequest &aRequest, QString &vValue)>;

class TqvkDialogs {
public:
  // None restores the real dialogs.
  static void SetHandler(TqvkDialogHandler aHandler);
  static bool HasHandler();

  // True for Yes (YesNo) or OK. aDefault names the button the box opens with (anNo: Enter alone
  // does not go on).
  static bool Message(QWidget *aParent, const QString &aCaption, const QString &aText,
                      TqvkDialogRequest::TType aType, bool aYesNo,
                      TqvkDialogRequest::TAnswer aDefault = TqvkDialogRequest::anYes);
  // An OK/Cancel question, OK its default: true for OK; Esc and the close button give Cancel.
  static bool Confirm(QWidget *aParent, const QString &aCaption, const QString &aText, TqvkDialogRequest::TType aType);
  // The button a message box of any buttons was closed with. Esc and the window's close button
  // give Cancel where the box has one, No in a Yes/No box, OK in an OK box.
  static TqvkDialogRequest::TAnswer Question(QWidget *aParent, const TqvkDialogRequest &aRequest);
  // The answer a message box's result (a standard button) stands for.
  static TqvkDialogRequest::TAnswer AnswerOf(int aButton);
  // True when OK was pressed; vValue holds the text.
  static bool InputQuery(QWidget *aParent, const QString &aCaption, const QString &aPrompt, QString &vValue);
  // An input box of a request (its prompt, value, hint, length and digits-only mode); vValue
  // proposes the text and holds what was typed after OK.
  static bool Input(QWidget *aParent, const TqvkDialogRequest &aRequest, QString &vValue);
  // The input box a request shows: the prompt word-wrapped above the edit (a drop-down list with
  // Items), "ОК" and "Отмена" under it, laid out in units of the dialog font's average character
  // (the classic input box). The edit is "edValue" (a list "cmbValue"), the buttons "btOK" and
  // "btCancel".
  static std::unique_ptr<QDialog> NewInputBox(QWidget *aParent, const TqvkDialogRequest &aRequest);
  // True when a file was chosen; vFileName holds its full name.
  static bool OpenFile(QWidget *aParent, const QString &aCaption, const QString &aFolder,
                       const QString &aFilter, QString &vFileName);

  // A window can be shown: the platform QT_QPA_PLATFORM names (each of a "a;b" list is tried) has
  // what it needs (xcb a DISPLAY, wayland a WAYLAND_DISPLAY; offscreen and the like nothing), or,
  // without one, an X11 or Wayland session is there. Checked before the application is made: Qt
  // aborts when its platform cannot start.
  static bool DisplayAvailable();
  // Qt's own Russian texts (standard buttons, the input box, the file dialog), loaded once into
  // the application; false when they are not installed.
  static bool UseRussianTexts();
  // The message box of a request, its standard buttons in Russian; what Message shows.
  static std::unique_ptr<QMessageBox> NewMessageBox(QWidget *aParent, const TqvkDialogRequest &aRequest);
  // Every dialog is shown through here: its result, once its loop has returned.
  static int Exec(QDialog &aDialog);
  // A dialog is shown and its loop has not returned yet.
  static bool Showing();
  // Closes the dialogs shown, unanswered (the program ends under them).
  static void CancelShowing();

  // True when a name to save under was chosen; vFileName holds it. aFileName is the name proposed
  // (a bare name or a full path).
  static bool SaveFile(QWidget *aParent, const QString &aCaption, const QString &aFileName,
                       const QString &aFilter, QString &vFileName);
  // One of aItems chosen from a drop-down list; vValue proposes one and holds the choice.
  // aAccept and aReject name the two buttons.
  static bool ChooseItem(QWidget *aParent, const QString &aCaption, const QString &aPrompt, const QStringList &aItems,
                         const QString &aAccept, const QString &aReject, QString &vValue);
  // Rows to mark: vMarked holds one mark per row of aItems. With aAllRow the first row ("all")
  // marks and clears every other row, and is marked exactly while all others are.
  static bool CheckList(QWidget *aParent, const QString &aCaption, const QString &aPrompt, const QStringList &aItems,
                        bool aAllRow, const QString &aAccept, const QString &aReject, QList<bool> &vMarked);
  // The marks after row aRow was toggled, under the rule of the "all" row (row 0).
  static void ToggleWithAllRow(QList<bool> &vMarks, int aRow);
  // An input box whose text is not shown; nothing is proposed.
  static bool PasswordQuery(QWidget *aParent, const QString &aCaption, const QString &aPrompt, QString &vValue);

private:
  // The answer, a TqvkDialogRequest::TAnswer.
  static int Ask(QWidget *aParent, const TqvkDialogRequest &aRequest, QString &vValue);
  // An input box proposing vValue (its text hidden when aPassword); vValue holds what was typed.
  // With aItems: one of them, from a drop-down list; aAccept and aReject name the buttons.
  static bool AskText(QWidget *aParent, const QString &aCaption, const QString &aPrompt, bool aPassword,
                      QString &vValue, const QStringList &aItems = {}, const QString &aAccept = {},
                      const QString &aReject = {});
  static bool AskFile(QWidget *aParent, TqvkDialogRequest::TKind aKind, const QString &aCaption,
                      const QString &aValue, const QString &aFilter, QString &vFileName);
};
