#pragma once
// The language editor: lists the built-in language "Русский" and the languages of the language
// file, shows a language's dictionary, creates a language from the one shown, edits translations
// entry by entry, deletes languages and writes the file. Its messages are captions and hints of
// hidden labels, translated like every other text.
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QWidget>

#include <memory>

#include "qvkControls.h"
#include "qvkTranslate.h"

class TGXServerWindow;
class TGXServerLanguageForm;

// The properties a dictionary translates, and the built-in language's name.
inline const QStringList KTextProps = {QStringLiteral("Caption"), QStringLiteral("Hint")};
inline const QString KBuiltIn = QStringLiteral("Русский");

enum TGXServerLangMode { gxlmView = 0, gxlmAdd = 1, gxlmEdit = 2 };

class TGXServerLanguageFrame : public QWidget {
  Q_OBJECT
public:
  // Inside the language form: its language name and dictionary. Without one (aForm none) the
  // built-in dictionary is made from the frame's own texts.
  TGXServerLanguageFrame(QWidget *aOwner, TGXServerLanguageForm *aForm);
  ~TGXServerLanguageFrame() override;

  // The language file as a new list; none when it is missing or cannot be read.
  static std::unique_ptr<TqvkLanguageList> GetLaguageList();
  // A copy of the dictionary of that language in the file; none when there is none.
  static std::unique_ptr<TqvkLanguage> GetLaguage(const QString &aName);

  TGXServerLangMode Mode() const { return FMode; }
  TqvkLanguageList *List() const { return FList.get(); }

  void btnAddClick();
  void btnEditClick();
  void btnDeleteClick();
  void btnSaveClick();
  void btnCancelClick();
  void cbLanguageChange();
  void lbDictionaryClick();
  // Returns false when the translation was refused (the focus is back in the memo).
  bool edInputExit();
  // Leaves adding or editing without saving.
  void DropEditing();

  QComboBox *LanguageBox() const { return cbLanguage; }
  TqvkButton *AddButton() const { return btnAdd; }
  TqvkButton *EditButton() const { return btnEdit; }
  TqvkButton *DeleteButton() const { return btnDelete; }
  TqvkButton *SaveButton() const { return btnSave; }
  TqvkButton *CancelButton() const { return btnCancel; }
  QListWidget *Dictionary() const { return lbDictionary; }
  QPlainTextEdit *Input() const { return edInput; }
  TqvkLabel *MsgTransCancel() const { return lbMsgTransCancel; }

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void SetMode(TGXServerLangMode aMode);
  // The names again; the remembered selection (aSelect, or the current one) is kept.
  void RefreshLanguages(const QString *aSelect = nullptr);
  void ShowDictionary();
  void ShowTranslations(const TqvkLanguage *aLanguage);
  QString SelectedName() const;
  bool WriteFile();
  static QString Translation(const TqvkLanguage *aLanguage, int aIndex);
  static QString Source(const TqvkLanguage *aLanguage, int aIndex);
  void Warn(const QString &aText);
  // The main window, which owns the frame's message boxes (none without an editor window).
  TGXServerWindow *MainWindow() const;

  TGXServerLanguageForm *FForm = nullptr;
  TGXServerLangMode FMode = gxlmView;
  std::unique_ptr<TqvkLanguageList> FList;
  QString FLangName;
  QString FNewLangName;
  std::unique_ptr<TqvkLanguage> FDefaultLanguage;
  TqvkLanguage *FCurrentLanguage = nullptr;
  std::unique_ptr<TqvkLanguage> FNewLanguage;

  QComboBox *cbLanguage = nullptr;
  TqvkButton *btnAdd = nullptr;
  TqvkButton *btnEdit = nullptr;
  TqvkButton *btnDelete = nullptr;
  TqvkLabel *Label3 = nullptr;
  QListWidget *lbDictionary = nullptr;
  TqvkLabel *Label1 = nullptr;
  QPlainTextEdit *edOriginal = nullptr;
  TqvkLabel *Label2 = nullptr;
  QPlainTextEdit *edInput = nullptr;
  TqvkButton *btnSave = nullptr;
  TqvkButton *btnCancel = nullptr;
  QWidget *pnlHiddenText = nullptr;
  TqvkLabel *lbMsgAdd = nullptr;
  TqvkLabel *lbMsgAddEmptyText = nullptr;
  TqvkLabel *lbMsgAddLangDefault = nullptr;
  TqvkLabel *lbMsgAddLangExists = nullptr;
  TqvkLabel *lbMsgTransError = nullptr;
  TqvkLabel *lbMsgTransCancel = nullptr;
  TqvkLabel *lbMsgLangDelete = nullptr;
};

class TGXServerLanguageForm : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
  // The main window's language and dictionary when aMain is given.
  explicit TGXServerLanguageForm(TGXServerWindow *aMain);
  ~TGXServerLanguageForm() override;

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString &Value) { setWindowTitle(Value); }
  QString LanguageName() const { return FLangName; }
  TqvkLanguage *Language() const { return FLanguage; }
  TGXServerWindow *Main() const { return FMain; }
  TGXServerLanguageFrame *Frame() const { return FFrame; }

protected:
  void closeEvent(QCloseEvent *) override;

private:
  TGXServerWindow *FMain = nullptr;
  TGXServerLanguageFrame *FFrame = nullptr;
  QString FLangName;
  TqvkLanguage *FLanguage = nullptr;
};
