/*
 * Lets the user view, add, edit and delete dictionaries held in a language file. The frame works
 * on a list loaded from that file and on a separate default dictionary, and a plain pointer says
 * which of them is shown. Adding or editing fills a scratch copy; leaving the text field or saving
 * puts the typed text into it, and only saving moves it into the list and writes the file. The
 * mode decides which buttons work and whether the text field accepts input. The form around the
 * frame supplies the starting language and asks before closing drops an unfinished edit.
 */
#include "uGXServerLanguage.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "qvkDialogs.h"
#include "uGXServerBoxes.h"
#include "uGXServerConstants.h"
#include "uGXServerSettings.h"
#include "uGXServerWindow.h"

// =============================================================================================
// TGXServerLanguageFrame

TGXServerLanguageFrame::TGXServerLanguageFrame(QWidget *aOwner, TGXServerLanguageForm *aForm)
    : QWidget(aOwner), FForm(aForm) {
  setMinimumSize(420, 320);
  auto *grid = new QVBoxLayout(this);
  auto *top = new QHBoxLayout;
  btnAdd = new TqvkButton(QStringLiteral("Добавить"), this);
  btnEdit = new TqvkButton(QStringLiteral("Изменить"), this);
  btnDelete = new TqvkButton(QStringLiteral("Удалить"), this);
  cbLanguage = new QComboBox(this);
  cbLanguage->setMinimumWidth(150);
  top->addWidget(btnAdd);
  top->addWidget(btnEdit);
  top->addWidget(btnDelete);
  top->addStretch(1);
  top->addWidget(cbLanguage);
  grid->addLayout(top);

  auto *middle = new QHBoxLayout;
  auto *left = new QVBoxLayout;
  Label3 = new TqvkLabel(QStringLiteral("Словарь:"), this);
  lbDictionary = new QListWidget(this);
  left->addWidget(Label3);
  left->addWidget(lbDictionary, 1);
  auto *right = new QVBoxLayout;
  Label1 = new TqvkLabel(QStringLiteral("Оригинал:"), this);
  edOriginal = new QPlainTextEdit(this);
  edOriginal->setReadOnly(true);
  Label2 = new TqvkLabel(QStringLiteral("Перевод:"), this);
  edInput = new QPlainTextEdit(this);
  right->addWidget(Label1);
  right->addWidget(edOriginal, 1);
  right->addWidget(Label2);
  right->addWidget(edInput, 1);
  middle->addLayout(left, 1);
  middle->addLayout(right, 1);
  grid->addLayout(middle, 1);

  auto *bottom = new QHBoxLayout;
  btnSave = new TqvkButton(QStringLiteral("Сохранить"), this);
  btnCancel = new TqvkButton(QStringLiteral("Отменить"), this);
  bottom->addStretch(1);
  bottom->addWidget(btnSave);
  bottom->addWidget(btnCancel);
  grid->addLayout(bottom);

  // These labels are only storage for message texts: the hidden parent keeps them off the screen,
  // while their captions and hints are read when a question or warning is shown.
  pnlHiddenText = new QWidget(this);
  pnlHiddenText->hide();
  lbMsgAdd = new TqvkLabel(QStringLiteral("Пожалуйста, введите название языка:"), pnlHiddenText);
  lbMsgAddEmptyText = new TqvkLabel(QStringLiteral("Имя не может быть пустым!"), pnlHiddenText, QStringLiteral("Повторить?"));
  lbMsgAddLangDefault = new TqvkLabel(QStringLiteral("Это стандартный язык программы!"), pnlHiddenText,
                                      QStringLiteral("Ввести другое название?"));
  lbMsgAddLangExists = new TqvkLabel(QStringLiteral("Язык уже существует!"), pnlHiddenText,
                                     QStringLiteral("Хотите отредактировать его?"));
  lbMsgTransError = new TqvkLabel(QStringLiteral("Строка не может быть пустой!"), pnlHiddenText,
                                  QStringLiteral("Перевод каждой фразы должен быть уникальным!"));
  lbMsgTransCancel = new TqvkLabel(QStringLiteral("Вы уверены, что хотите отменить редактирование?"), pnlHiddenText);
  lbMsgLangDelete = new TqvkLabel(QStringLiteral("Вы уверены, что хотите удалить язык?"), pnlHiddenText,
                                  QStringLiteral("Действие не обратимое!"));
  btnEdit->setEnabled(false);
  btnDelete->setEnabled(false);
  btnSave->setEnabled(false);
  btnCancel->setEnabled(false);

  // The frame keeps its own copy of the form's dictionary. The other branch reads the texts of the
  // frame itself, so it has to come after the labels and buttons are created.
  FDefaultLanguage = std::make_unique<TqvkLanguage>();
  if (FForm && FForm->Language()) {
    FLangName = FForm->LanguageName();
    FDefaultLanguage->Assign(*FForm->Language());
  } else {
    FDefaultLanguage->FromObject(this, KTextProps, true);
  }
  FList = GetLaguageList();
  // A missing or unreadable file gives an empty list, so the later methods can use FList without
  // checking it.
  if (!FList) FList = std::make_unique<TqvkLanguageList>();
  FCurrentLanguage = FDefaultLanguage.get();
  ShowTranslations(FDefaultLanguage.get());
  // SetMode returns at once when the mode does not change, and FMode starts as gxlmView. Setting
  // another mode first makes the next call really set up the buttons and the read-only state.
  FMode = gxlmEdit;
  SetMode(gxlmView);
  const QString chosen = FLangName;
  RefreshLanguages(&chosen);

  // Connected only after the lists are filled, so none of these handlers runs on a half-built
  // frame; the call of cbLanguageChange at the end does the first display instead.
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(cbLanguage, &QComboBox::currentIndexChanged, this, [this] { cbLanguageChange(); });
  connect(lbDictionary, &QListWidget::currentRowChanged, this, [this] { lbDictionaryClick(); });
  edInput->installEventFilter(this);
  cbLanguageChange();
}

TGXServerLanguageFrame::~TGXServerLanguageFrame() = default;

std::unique_ptr<TqvkLanguageList> TGXServerLanguageFrame::GetLaguageList() {
  const QString file = GetLanguageFileName();
  if (!QFile::exists(file)) return nullptr;
  auto list = std::make_unique<TqvkLanguageList>();
  // An exception while loading counts the same as a failed load, so callers have just one case to
  // handle: no list.
  try {
    if (!list->LoadFromFile(file)) return nullptr;
  } catch (...) {
    return nullptr;
  }
  return list;
}

std::unique_ptr<TqvkLanguage> TGXServerLanguageFrame::GetLaguage(const QString &aName) {
  const std::unique_ptr<TqvkLanguageList> list = GetLaguageList();
  TqvkLanguage *found = list ? list->Get(aName) : nullptr;
  if (!found) return nullptr;
  // The list found here is destroyed on return, so the caller gets a copy of its own and not a
  // pointer into that list.
  auto copy = std::make_unique<TqvkLanguage>();
  copy->Assign(*found);
  return copy;
}

bool TGXServerLanguageFrame::eventFilter(QObject *aWatched, QEvent *aEvent) {
  // Leaving the memo stores the typed translation, whatever control takes the focus. The event is
  // still passed on, because the memo needs it for its own focus handling.
  if (aWatched == edInput && aEvent->type() == QEvent::FocusOut) edInputExit();
  return QWidget::eventFilter(aWatched, aEvent);
}

// A null dictionary or a failed lookup gives an empty string. Translation returns the value of an
// entry and Source its name, both by the row number used in the dictionary list.
QString TGXServerLanguageFrame::Translation(const TqvkLanguage *aLanguage, int aIndex) {
  QString n, v;
  return aLanguage && aLanguage->GetNameValue(aIndex, n, v) ? v : QString();
}

QString TGXServerLanguageFrame::Source(const TqvkLanguage *aLanguage, int aIndex) {
  QString n, v;
  return aLanguage && aLanguage->GetNameValue(aIndex, n, v) ? n : QString();
}

TGXServerWindow *TGXServerLanguageFrame::MainWindow() const { return FForm ? FForm->Main() : nullptr; }

void TGXServerLanguageFrame::Warn(const QString &aText) { GXServerBoxes::MsgOk(BoxOwner(MainWindow()), aText, {}, 0); }

QString TGXServerLanguageFrame::SelectedName() const {
  // Row 0 is the built-in language and -1 means no selection; both give an empty name, so an empty
  // name stands for the built-in language throughout the frame.
  return cbLanguage->currentIndex() <= 0 ? QString() : cbLanguage->currentText();
}

void TGXServerLanguageFrame::SetMode(TGXServerLangMode aMode) {
  if (FMode == aMode) return;
  FMode = aMode;
  const bool view = aMode == gxlmView;
  edInput->setReadOnly(view);
  btnAdd->setEnabled(view);
  btnEdit->setEnabled(view && cbLanguage->currentIndex() > 0);
  btnDelete->setEnabled(view && cbLanguage->currentIndex() > 0);
  btnSave->setEnabled(!view);
  btnCancel->setEnabled(!view);
  // The language box is locked outside view mode, so the user cannot switch FCurrentLanguage away
  // from the dictionary that the scratch copy was started from.
  cbLanguage->setEnabled(view);
}

void TGXServerLanguageFrame::RefreshLanguages(const QString *aSelect) {
  // Read before the box is cleared, since clearing loses the selection.
  const QString remembered = aSelect ? *aSelect : SelectedName();
  {
    // Without the blocker, clearing and refilling would run cbLanguageChange for passing
    // selections. Callers that need the display updated call it themselves afterwards.
    QSignalBlocker block(cbLanguage);
    cbLanguage->clear();
    cbLanguage->addItem(KBuiltIn);
    for (int i = 0; i < FList->Count(); ++i) cbLanguage->addItem(FList->Get(i));
    // The comparison ignores case. A name that is no longer there gives -1 and falls back to row
    // 0, which is how deleting the selected language leads to the built-in one.
    const int at = remembered.isEmpty() ? 0 : cbLanguage->findText(remembered, Qt::MatchFixedString);
    cbLanguage->setCurrentIndex(at < 0 ? 0 : at);
  }
  FLangName = SelectedName();
  // The main window's list of names (and the settings page's) follows every change of the file.
  if (FForm && FForm->Main()) {
    QStringList names;
    for (int i = 0; i < cbLanguage->count(); ++i) names << cbLanguage->itemText(i);
    FForm->Main()->SetLanguageList(names);
  }
}

void TGXServerLanguageFrame::ShowTranslations(const TqvkLanguage *aLanguage) {
  // Rebuilding the list would otherwise fire lbDictionaryClick on the way. The items are new, so
  // any edited marks are gone, and the old row returns only if it still exists: row 5 is not
  // restored in a dictionary of 4 entries.
  QSignalBlocker block(lbDictionary);
  const int row = lbDictionary->currentRow();
  lbDictionary->clear();
  for (int i = 0; aLanguage && i < aLanguage->Count(); ++i) lbDictionary->addItem(Translation(aLanguage, i));
  if (row >= 0 && row < lbDictionary->count()) lbDictionary->setCurrentRow(row);
}

void TGXServerLanguageFrame::ShowDictionary() {
  FLangName = SelectedName();
  const int row = lbDictionary->currentRow();
  // During an edit the list is not rebuilt, because that would lose the marks in Qt::UserRole.
  // Rows without a mark get the text of FCurrentLanguage again, while marked rows keep what the
  // user entered.
  if (FMode != gxlmView && FNewLanguage) {
    QSignalBlocker block(lbDictionary);
    for (int i = 0; i < lbDictionary->count(); ++i) {
      QListWidgetItem *item = lbDictionary->item(i);
      if (!item->data(Qt::UserRole).toBool()) item->setText(Translation(FCurrentLanguage, i));
    }
    if (row < 0) {
      edOriginal->clear();
      edInput->clear();
      return;
    }
    const bool edited = lbDictionary->item(row) && lbDictionary->item(row)->data(Qt::UserRole).toBool();
    edInput->setPlainText(edited ? Translation(FNewLanguage.get(), row) : Translation(FCurrentLanguage, row));
    edOriginal->setPlainText(Translation(FCurrentLanguage, row));
    return;
  }
  ShowTranslations(FCurrentLanguage);
  const int now = lbDictionary->currentRow();
  if (now < 0) {
    edOriginal->clear();
    edInput->clear();
    return;
  }
  edOriginal->setPlainText(Translation(FCurrentLanguage, now));
  edInput->setPlainText(Translation(FCurrentLanguage, now));
}

void TGXServerLanguageFrame::lbDictionaryClick() {
  const int row = lbDictionary->currentRow();
  if (row < 0) return;
  if (FMode != gxlmView && FNewLanguage) {
    edOriginal->setPlainText(Translation(FCurrentLanguage, row));
    edInput->setPlainText(Translation(FNewLanguage.get(), row));
  } else {
    edOriginal->setPlainText(Source(FCurrentLanguage, row));
    edInput->setPlainText(Translation(FCurrentLanguage, row));
  }
}

// Stores the memo's text in the scratch copy for the current row. It does nothing and returns true
// in view mode, without a scratch copy or without a row, so callers may call it at any time.
bool TGXServerLanguageFrame::edInputExit() {
  const int row = lbDictionary->currentRow();
  if (FMode == gxlmView || !FNewLanguage || row < 0) return true;
  const QString text = edInput->toPlainText();
  const int r = FNewLanguage->SetTranslate(row, text);
  // Going by the messages shown, -1 is an empty text and -3 one that is not unique. Both are
  // refused and the focus goes back to the memo for another try.
  if (r == -3 || r == -1) {
    Warn(r == -3 ? lbMsgTransError->Hint() : lbMsgTransError->Caption());
    edInput->setFocus(Qt::OtherFocusReason);
    return false;
  }
  // This result counts as accepted, but the row gets no edited mark.
  if (r == -2) return true;
  QListWidgetItem *item = lbDictionary->item(row);
  if (item->text() != text) item->setText(text);
  // The mark tells ShowDictionary to take this row from FNewLanguage.
  item->setData(Qt::UserRole, true);
  return true;
}

void TGXServerLanguageFrame::btnAddClick() {
  const QString title = FForm ? FForm->Caption() : window()->windowTitle();
  // Each refused name leads to a question: Yes asks for a name again, starting from an empty one,
  // and No leaves. No scratch copy exists until a name has passed both checks.
  for (;;) {
    QString name;
    if (!TqvkDialogs::InputQuery(this, title, lbMsgAdd->Caption(), name)) return;
    name = TqvkCustomStrings::Trim(name);
    if (name.isEmpty()) {
      if (!GXServerBoxes::MsgYesNo(BoxOwner(MainWindow()), QStringLiteral("%s\r\n%s"), {lbMsgAddEmptyText->Caption(), lbMsgAddEmptyText->Hint()}, 3))
        return;
      continue;
    }
    if (name.toLower() == KBuiltIn.toLower()) {
      if (!GXServerBoxes::MsgYesNo(BoxOwner(MainWindow()), QStringLiteral("%s\r\n%s"), {lbMsgAddLangDefault->Caption(), lbMsgAddLangDefault->Hint()}, 3))
        return;
      continue;
    }
    FNewLanguage = std::make_unique<TqvkLanguage>();
    TqvkLanguage *existing = nullptr;
    if (FList->Check(name, existing)) {
      if (!GXServerBoxes::MsgYesNo(BoxOwner(MainWindow()), QStringLiteral("%s\r\n%s"), {lbMsgAddLangExists->Caption(), lbMsgAddLangExists->Hint()}, 3)) {
        FNewLanguage.reset();
        return;
      }
      // Editing that language instead.
      FNewLanguage->Assign(*existing);
      // Selected while still in view mode: the change signal runs cbLanguageChange, which points
      // FCurrentLanguage at this language. The name is then read back from the box, so the list's
      // spelling is used and not the typed one.
      cbLanguage->setCurrentIndex(cbLanguage->findText(FList->Get(FList->IndexOf(name)), Qt::MatchFixedString));
      name = cbLanguage->currentText();
      SetMode(gxlmEdit);
    } else {
      // A new language starts as a copy of the one shown, so its entries are already filled when
      // editing begins.
      FNewLanguage->Assign(*FCurrentLanguage);
      SetMode(gxlmAdd);
    }
    ShowTranslations(FNewLanguage.get());
    FNewLangName = name;
    return;
  }
}

void TGXServerLanguageFrame::btnEditClick() {
  if (FMode != gxlmView || cbLanguage->currentIndex() <= 0) return;
  FNewLanguage = std::make_unique<TqvkLanguage>();
  // Edits go to this copy, so cancelling can simply discard it and leave the list's entry as it
  // was.
  FNewLanguage->Assign(*FCurrentLanguage);
  SetMode(gxlmEdit);
  ShowTranslations(FNewLanguage.get());
  FNewLangName = SelectedName();
}

bool TGXServerLanguageFrame::WriteFile() {
  // The folder may not exist yet when the first language is saved.
  QDir().mkpath(GetConfigFolder());
  return FList->SaveToFile(GetLanguageFileName());
}

void TGXServerLanguageFrame::btnSaveClick() {
  if (FMode == gxlmView || !FNewLanguage) return;
  // The translation being typed counts too.
  if (!edInputExit()) return;
  TqvkLanguage *existing = nullptr;
  if (FList->Check(FNewLangName, existing)) {
    // An existing entry is overwritten in place, so FCurrentLanguage can go on pointing at it. A
    // new one is released to the list instead, and FNewLanguage is empty either way.
    existing->Assign(*FNewLanguage);
    FNewLanguage.reset();
  } else {
    FList->Add(FNewLangName, FNewLanguage.release());
  }
  SetMode(gxlmView);
  if (!WriteFile()) Warn(GetLanguageFileName());
  RefreshLanguages();
  {
    // After adding "B" while "A" was shown, the refresh still selects "A", so the saved name is
    // chosen here. Signals are blocked and the handler called by hand, so it runs exactly once
    // even when the row does not change.
    QSignalBlocker block(cbLanguage);
    cbLanguage->setCurrentIndex(std::max(0, cbLanguage->findText(FNewLangName, Qt::MatchFixedString)));
  }
  cbLanguageChange();
}

void TGXServerLanguageFrame::btnCancelClick() {
  if (FMode == gxlmView) return;
  if (!GXServerBoxes::MsgYesNo(BoxOwner(MainWindow()), lbMsgTransCancel->Caption(), {}, 3)) return;
  DropEditing();
}

// Discards the edit without asking; the question belongs to the callers. In view mode it returns
// at once, so closing the form may call it every time.
void TGXServerLanguageFrame::DropEditing() {
  if (FMode == gxlmView) return;
  FNewLanguage.reset();
  SetMode(gxlmView);
  {
    QSignalBlocker block(lbDictionary);
    for (int i = 0; i < lbDictionary->count(); ++i) lbDictionary->item(i)->setData(Qt::UserRole, false);
  }
  cbLanguageChange();
}

void TGXServerLanguageFrame::btnDeleteClick() {
  if (FMode != gxlmView || cbLanguage->currentIndex() <= 0) return;
  if (!GXServerBoxes::MsgYesNo(BoxOwner(MainWindow()), QStringLiteral("%s\r\n%s"), {lbMsgLangDelete->Caption(), lbMsgLangDelete->Hint()}, 3)) return;
  // Looked up by name because the box has the built-in language in front: its row 1 is entry 0 of
  // FList.
  const int i = FList->IndexOf(SelectedName());
  if (i >= 0) FList->Delete(i);
  if (!WriteFile()) Warn(GetLanguageFileName());
  RefreshLanguages();
  // FCurrentLanguage was set to the entry just deleted, so it has to be chosen again before
  // anything reads it.
  cbLanguageChange();
}

void TGXServerLanguageFrame::cbLanguageChange() {
  const bool builtIn = cbLanguage->currentIndex() <= 0;
  btnEdit->setEnabled(FMode == gxlmView && !builtIn);
  btnDelete->setEnabled(FMode == gxlmView && !builtIn);
  TqvkLanguage *shown = builtIn ? nullptr : FList->Get(SelectedName());
  // Points into FList or at FDefaultLanguage and owns neither. A name the list does not know falls
  // back to the default dictionary, so the pointer is not left null.
  FCurrentLanguage = shown ? shown : FDefaultLanguage.get();
  ShowDictionary();
}

// =============================================================================================
// TGXServerLanguageForm

TGXServerLanguageForm::TGXServerLanguageForm(TGXServerWindow *aMain) : QWidget(nullptr, Qt::Window), FMain(aMain) {
  setWindowTitle(QStringLiteral("Управление языками"));
  resize(500, 400);
  // These fields must be set before the frame is created below, because the frame's constructor
  // reads the name, the dictionary and the main window through this form.
  if (FMain) {
    FLangName = FMain->Settings() ? FMain->Settings()->Language() : QString();
    FLanguage = FMain->BaseLanguage();
  }
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FFrame = new TGXServerLanguageFrame(this, this);
  layout->addWidget(FFrame);
}

TGXServerLanguageForm::~TGXServerLanguageForm() = default;

void TGXServerLanguageForm::closeEvent(QCloseEvent *e) {
  // The question appears only during an edit. Answering No ignores the event and keeps the window
  // open with the edit intact; otherwise the frame is back in view mode before the close is
  // accepted.
  if (FFrame->Mode() != gxlmView && !GXServerBoxes::MsgYesNo(BoxOwner(FMain), FFrame->MsgTransCancel()->Caption(), {}, 3)) {
    e->ignore();
    return;
  }
  FFrame->DropEditing();
  e->accept();
}
