// The access tab's progress texts and the names of a key's time windows, without the window.
#include <gtest/gtest.h>

#include "uAccessTabTexts.h"

using namespace AccessTabTexts;

namespace {
// The literals are UTF-8 bytes, so they are decoded explicitly before being compared with a
// QString.
QString U(const char *aText) { return QString::fromUtf8(aText); }
} // namespace

TEST(AccessTabTexts, ProgressTextsOfKeyWritesAndReads) {
  struct TCase {
    int Step, Action;
    bool Success;
    QStringList Params;
    const char *Text;
    // The value expected back through the function's last argument. Of these rows only action 314,
    // whose parameter is shown as it stands, sets it.
    bool TextOnly;
  };
  // The key number in a text has several sources. Action 18 takes the second parameter when there
  // are two, so {"7", "12"} gives 12; with fewer it falls back to Step + 1, so step 4 gives 5. For
  // step 5, action 27 shows Step itself, 5, and action 28 shows Step + 1, 6.
  const TCase cases[] = {
      {1, 16, true, {}, "Запись общей информации о ключе!", false},
      {1, 16, false, {}, "Не удалось записать общую информацию о ключе!", false},
      {1, 17, false, {}, "Совпадение ключей!", false},
      {3, 18, true, {"7", "12"}, "Запись ключа №12", false},
      {4, 18, true, {}, "Запись ключа №5", false},
      {4, 18, false, {"7"}, "Запись ключа №5", false},
      {1, 19, true, {"0042"}, "Некорректная конфигурация ключа 0042", false},
      {1, 19, true, {}, "Некорректная конфигурация ключа!", false},
      {1, 20, false, {}, "Не удалось удалить информацию о окнах времени!", false},
      {1, 21, true, {}, "Запись информации о сроке действия ключа!", false},
      {1, 23, false, {}, "Не удалось удалить информацию о карте!", false},
      {1, 26, true, {}, "Ключ записан успешно!", false},
      {1, 26, false, {}, "Не удалось записать информацию о ключе!", false},
      {5, 27, true, {"77"}, "Ключ №5 [ID:77] считан", false},
      {5, 27, false, {"77"}, "Чтение ключа №5 преврано!", false},
      {5, 28, true, {}, "Чтение ключа №6", false},
      {1, 32, true, {}, "Запись нового окна времени!", false},
      {1, 33, true, {"9"}, "Считан отпечаток для ключа 9", false},
      {1, 33, false, {"9"}, "Не удалось считать отпечаток!", false},
      {1, 36, true, {}, "Запись информации о шаблоне лица!", false},
      {1, 39, true, {}, "Удаление информацию о шаблоне ладони!", false},
      {1, 39, false, {}, "Не удалось удалить информацию о шаблоне ладони!", false},
      {1, 129, true, {}, "Синхронизация завершена!", false},
      {1, 129, false, {}, "Синхронизация прервана!", false},
      {1, 314, true, {"Шаг 2 из 3"}, "Шаг 2 из 3", true},
      // Reports without a text of their own show nothing.
      {1, 15, true, {"x"}, "", false},
      {1, 29, true, {"x"}, "", false},
      {1, 40, true, {"x"}, "", false},
  };
  for (const TCase &c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the row instead of passing by luck.
    bool textOnly = !c.TextOnly;
    EXPECT_EQ(KeyProgressText(c.Step, c.Action, c.Success, c.Params, textOnly), U(c.Text)) << c.Action;
    EXPECT_EQ(textOnly, c.TextOnly) << c.Action;
  }
}

TEST(AccessTabTexts, MessagesOfTheKeyRead) {
  EXPECT_EQ(KeyReadMessage(17), U("Ошибка чтения отпечатков из прибора"));
  EXPECT_EQ(KeyReadMessage(18), U("Ошибка чтения ключей из прибора"));
  EXPECT_EQ(KeyReadMessage(19), U("В приборе нет ключей"));
  // 16 and 20 lie just outside the codes that have a message, 17 to 19, and must give an empty
  // text.
  EXPECT_TRUE(KeyReadMessage(16).isEmpty());
  EXPECT_TRUE(KeyReadMessage(20).isEmpty());
}

TEST(AccessTabTexts, KeyWindowNames) {
  // A mask is 56 characters: seven groups of eight digits, each a start and an end as HHMM. Here
  // each group runs from 00:00 to 23:59.
  const QString always = QStringLiteral("00002359").repeated(7);
  const QString deny(56, QLatin1Char('0'));
  const QString day = QStringLiteral("08001700").repeated(5) + QStringLiteral("00000000").repeated(2);
  int asked = 0;
  // Plays the search for a window by its mask: it counts its calls and returns an empty string
  // when nothing matches.
  const auto nameOf = [&](const QString &aMask) {
    ++asked;
    return aMask == day ? U("Дневная смена") : QString();
  };
  EXPECT_EQ(KeyWindowText(always, nameOf), U("Всегда"));
  // The round-the-clock mask is named without a search. This check has to come before the next
  // call, which may raise the counter.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(KeyWindowText(day, nameOf), U("Дневная смена"));
  // No window has the mask, the slot is empty, or it denies every day.
  EXPECT_EQ(KeyWindowText(QStringLiteral("1").repeated(56), nameOf), U("Не задано"));
  EXPECT_EQ(KeyWindowText(QString(), nameOf), U("Не задано"));
  EXPECT_EQ(KeyWindowText(deny, nameOf), U("Не задано"));
  // A search that answers with the all-zero mask itself has given no usable name, so the text is
  // the same as for no answer.
  EXPECT_EQ(KeyWindowText(deny, [&](const QString &) { return deny; }), U("Не задано"));
  // An all-zero mask is still searched for, and a real name found for it is shown.
  EXPECT_EQ(KeyWindowText(deny, [](const QString &) { return U("Запрет"); }), U("Запрет"));
}

// The question before an import removes users the file has no key for: its words agree with the
// number ("1 пользователя", "21 пользователя", "11 пользователей"), and one user is "его".
TEST(AccessTabTexts, TheImportsQuestionAgreesWithItsNumber) {
  // The noun follows the last digits: 21 and 101 take the singular form, but 111 ends in 11 and
  // takes the plural. The pronoun follows the whole number, so 21 still has the plural one.
  const struct {
    int Count;
    const char *Users, *Them;
  } cases[] = {{1, "пользователя", "его"},     {2, "пользователей", "их"},   {4, "пользователей", "их"},
               {5, "пользователей", "их"},     {11, "пользователей", "их"},  {12, "пользователей", "их"},
               {21, "пользователя", "их"},     {101, "пользователя", "их"},  {111, "пользователей", "их"},
               {1970, "пользователей", "их"},  {2001, "пользователя", "их"}};
  for (const auto &c : cases)
    EXPECT_EQ(UsersAnImportRemovesQuestion(c.Count, QStringLiteral("7")),
              U("В файле нет ключей %1 %2 прибора (ID: 7).\r\nИмпорт удалит %3 из прибора. Продолжить?")
                  .arg(c.Count)
                  .arg(U(c.Users), U(c.Them)))
        << c.Count;
}
