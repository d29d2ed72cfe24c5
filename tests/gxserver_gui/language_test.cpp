// Interface languages: the editor reached through the settings page's hidden key sequence, a
// language created from the built-in texts, translations edited and refused, the language
// chosen, kept across a start, edited again and deleted.
#include "gui_fixture.h"

#include <QFile>

#include "uGXServerLanguage.h"
#include "uGXServerSettings.h"
#include "uGXServerSettingsFrame.h"
#include "uMainFrame.h"

using namespace guitest;

namespace {

int RowOf(QListWidget *aList, const QString &aText) {
  for (int i = 0; i < aList->count(); ++i)
    if (aList->item(i)->text() == aText) return i;
  return -1;
}

// Types a translation for the entry showing aShown and leaves the memo.
bool Translate(TGXServerLanguageFrame *aFrame, const QString &aShown, const QString &aText) {
  const int row = RowOf(aFrame->Dictionary(), aShown);
  EXPECT_GE(row, 0) << aShown.toStdString();
  aFrame->Dictionary()->setCurrentRow(row);
  aFrame->Input()->setPlainText(aText);
  return aFrame->edInputExit();
}

TGXServerSettingsFrame *OpenExtendedSettings(TMainForm *aForm) {
  aForm->Pages()->setCurrentWidget(aForm->SettingsTab());
  for (int key : {Qt::Key_Left, Qt::Key_Left, Qt::Key_Right, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Up,
                  Qt::Key_Down, Qt::Key_X, Qt::Key_Z})
    KeyUp(aForm, key);
  return aForm->SettingsFrame();
}

TEST_F(GuiTest, LanguageCreatedEditedChosenAndDeleted) {
  TMainForm *form = Start();
  EXPECT_EQ(form->LanguageNames(), QStringList{QStringLiteral("Русский")});
  TGXServerSettingsFrame *page = OpenExtendedSettings(form);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->ExtendedMode()) << "the arrow sequence shows the language group";
  // Without a settings file the page's options are off; the file keeps the chosen language.
  EXPECT_FALSE(page->LanguageButton()->isEnabled());
  page->UseSettingsBox()->click();
  page->LanguageButton()->click();
  TGXServerLanguageForm *editor = form->LanguageForm();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->Caption(), QStringLiteral("Управление языками"));
  TGXServerLanguageFrame *frame = editor->Frame();
  EXPECT_EQ(frame->LanguageBox()->currentText(), QStringLiteral("Русский"));
  EXPECT_FALSE(frame->EditButton()->isEnabled());

  // The built-in language's name, in any letter case, is refused; Yes asks again.
  Expect(true, QStringLiteral("РУССКИЙ"));
  Expect(true);
  Expect(false);
  frame->btnAddClick();
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[0].Kind, TqvkDialogRequest::dkInput);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Пожалуйста, введите название языка:"));
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Управление языками"));
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Это стандартный язык программы!\nВвести другое название?"));
  EXPECT_EQ(frame->Mode(), gxlmView);

  Expect(true, QStringLiteral("  English "));
  frame->btnAddClick();
  ASSERT_EQ(frame->Mode(), gxlmAdd);
  EXPECT_TRUE(frame->SaveButton()->isEnabled());
  EXPECT_FALSE(frame->AddButton()->isEnabled());
  EXPECT_TRUE(Translate(frame, QStringLiteral("Настройки"), QStringLiteral("Settings")));
  EXPECT_EQ(frame->Dictionary()->currentItem()->text(), QStringLiteral("Settings"));
  // Two entries with one translation: refused, the entry keeps what it had.
  Expect(true);
  EXPECT_FALSE(Translate(frame, QStringLiteral("Управление сервером"), QStringLiteral("Settings")));
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Перевод каждой фразы должен быть уникальным!"));
  EXPECT_EQ(FAsked.last().Caption, QStringLiteral("Предупреждение"));
  Expect(true);
  EXPECT_FALSE(Translate(frame, QStringLiteral("Управление сервером"), QString()));
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Строка не может быть пустой!"));
  EXPECT_TRUE(Translate(frame, QStringLiteral("Управление сервером"), QStringLiteral("Servers")));
  EXPECT_TRUE(Translate(frame, QStringLiteral("Старт"), QStringLiteral("Start")));
  EXPECT_TRUE(Translate(frame, QStringLiteral("Сохранять размер и положение окна"), QStringLiteral("Keep the window's size")));
  Screenshot(editor, QStringLiteral("language_editor.png"));
  frame->btnSaveClick();
  EXPECT_EQ(frame->Mode(), gxlmView);
  ASSERT_TRUE(QFile::exists(GetLanguageFileName()));
  EXPECT_EQ(frame->LanguageBox()->currentText(), QStringLiteral("English"));
  EXPECT_EQ(form->LanguageNames(), (QStringList{QStringLiteral("Русский"), QStringLiteral("English")}));
  ASSERT_EQ(page->LanguageBox()->count(), 2);

  // Chosen on the settings page: the window speaks English, and back.
  page->LanguageBox()->setCurrentIndex(1);
  EXPECT_EQ(form->Settings()->Language(), QStringLiteral("English"));
  EXPECT_EQ(form->SettingsTab()->Caption(), QStringLiteral("Settings"));
  EXPECT_EQ(form->Pages()->tabText(0), QStringLiteral("Servers"));
  EXPECT_EQ(page->WindowBox()->text(), QStringLiteral("Keep the window's size"));
  TGXServerBox *box = form->MainFrame()->ServerList();
  EXPECT_EQ(box->ButtonCaptionStart(), QStringLiteral("Start"));
  EXPECT_EQ(box->Get(0)->StartButton()->text(), QStringLiteral("Start"));
  page->LanguageBox()->setCurrentIndex(0);
  EXPECT_EQ(form->Settings()->Language(), QString());
  EXPECT_EQ(form->SettingsTab()->Caption(), QStringLiteral("Настройки"));
  EXPECT_EQ(box->Get(0)->StartButton()->text(), QStringLiteral("Старт"));
  page->LanguageBox()->setCurrentIndex(1);

  // Closing the editor while editing asks; No keeps it open.
  frame->btnEditClick();
  ASSERT_EQ(frame->Mode(), gxlmEdit);
  Expect(false);
  editor->close();
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Вы уверены, что хотите отменить редактирование?"));
  Expect(true);
  editor->close();
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(frame->Mode(), gxlmView);

  // The language is there again at the next start.
  FForm.reset();
  form = Start();
  EXPECT_EQ(form->Settings()->Language(), QStringLiteral("English"));
  EXPECT_EQ(form->SettingsTab()->Caption(), QStringLiteral("Settings"));
  EXPECT_EQ(form->MainFrame()->ServerList()->Get(0)->StartButton()->text(), QStringLiteral("Start"));

  // Edited again: the file holds the new translation.
  page = OpenExtendedSettings(form);
  ASSERT_TRUE(page->ExtendedMode());
  page->LanguageButton()->click();
  frame = form->LanguageForm()->Frame();
  EXPECT_EQ(frame->LanguageBox()->currentText(), QStringLiteral("English"));
  frame->btnEditClick();
  ASSERT_EQ(frame->Mode(), gxlmEdit);
  EXPECT_TRUE(Translate(frame, QStringLiteral("Start"), QStringLiteral("Go")));
  frame->btnSaveClick();
  std::unique_ptr<TqvkLanguage> english = TGXServerLanguageFrame::GetLaguage(QStringLiteral("english"));
  ASSERT_TRUE(english);
  QString n, v;
  bool found = false;
  for (int i = 0; i < english->Count(); ++i)
    if (english->GetNameValue(i, n, v) && n == QStringLiteral("Старт")) found = v == QStringLiteral("Go");
  EXPECT_TRUE(found);

  // An existing name in other letter case is offered for editing.
  Expect(true, QStringLiteral("ENGLISH"));
  Expect(true);
  frame->btnAddClick();
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Язык уже существует!\nХотите отредактировать его?"));
  EXPECT_EQ(frame->Mode(), gxlmEdit);
  Expect(true);
  frame->btnCancelClick();
  EXPECT_EQ(frame->Mode(), gxlmView);

  // Deleted: the file no longer has it, the built-in entry is selected.
  Expect(true);
  frame->btnDeleteClick();
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Вы уверены, что хотите удалить язык?\nДействие не обратимое!"));
  EXPECT_EQ(frame->LanguageBox()->currentIndex(), 0);
  EXPECT_FALSE(TGXServerLanguageFrame::GetLaguage(QStringLiteral("English")));
  EXPECT_EQ(form->LanguageNames(), QStringList{QStringLiteral("Русский")});
}

} // namespace
