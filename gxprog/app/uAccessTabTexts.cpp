/*
 * Turns numeric progress codes into the Russian lines a user reads, and words the window name and
 * the import question. KeyProgressText looks an action up in cPairs first and goes on to a switch
 * for texts that need the step or the parameters; KeyReadMessage answers separately for three
 * outcomes of a read. Nothing here keeps state, so the functions can be called in any order.
 */
#include "uAccessTabTexts.h"

// The driver's codes, header only: these texts need no more of the driver.
#include "../device/uKeyProgressCodes.h"

namespace AccessTabTexts {

namespace {

// The reports with one text on success and another on failure.
struct TPair {
  int Action;
  // UTF-8 literals, turned into a QString by U only when a report picks one.
  const char *Done, *Failed;
};
constexpr TPair cPairs[] = {
    {kwMainFields, "Запись общей информации о ключе!", "Не удалось записать общую информацию о ключе!"},
    {kwWindows, "Запись информации о окнах времени!", "Не удалось удалить информацию о окнах времени!"},
    {kwValidity, "Запись информации о сроке действия ключа!", "Не удалось удалить информацию о сроке действия ключа!"},
    {kwCard, "Запись информации о карте!", "Не удалось записать информацию о карте!"},
    {kwCardCleared, "Удаление информации о карте!", "Не удалось удалить информацию о карте!"},
    {kwFinger, "Запись информации о отпечатке пальца!", "Не удалось записать информацию о отпечатке пальца!"},
    {kwFingerNotDeleted, "Удаление информации о отпечатке пальца!", "Не удалось удалить информацию о отпечатке пальца!"},
    {kwResult, "Ключ записан успешно!", "Не удалось записать информацию о ключе!"},
    {kwNewWindow, "Запись нового окна времени!", "Не удалось записать новое окно времени!"},
    {kwFace, "Запись информации о шаблоне лица!", "Не удалось записать информацию о шаблоне лица!"},
    {kwFaceNotDeleted, "Удаление информации о шаблоне лица!", "Не удалось удалить информацию о шаблоне лица!"},
    {kwPalm, "Запись информации о шаблоне ладони!", "Не удалось записать информацию о шаблоне ладони!"},
    {kwPalmNotDeleted, "Удаление информацию о шаблоне ладони!", "Не удалось удалить информацию о шаблоне ладони!"},
    {kbSyncFinished, "Синхронизация завершена!", "Синхронизация прервана!"},
};

QString U(const char *aText) { return QString::fromUtf8(aText); }

} // namespace

QString KeyProgressText(int aStep, int aAction, bool aSuccess, const QStringList &aParams, bool &vTextOnly) {
  // Set on every call, so a true left from an earlier report can't leak into this one; only
  // kbStatus turns it on.
  vTextOnly = false;
  // The table is searched before the switch: an action added to both would never reach its case
  // below.
  for (const TPair &p : cPairs)
    if (p.Action == aAction) return U(aSuccess ? p.Done : p.Failed);
  switch (aAction) {
  case kwUnchanged: return U("Совпадение ключей!");
  case kwStart:
    // The second parameter, when present, is the number shown. Without it the zero-based step is
    // used: aStep 4 reads "Запись ключа №5".
    return U("Запись ключа №") + (aParams.size() >= 2 ? aParams.at(1) : QString::number(aStep + 1));
  case kwRefused:
    return aParams.isEmpty() ? U("Некорректная конфигурация ключа!") : U("Некорректная конфигурация ключа ") + aParams.at(0);
  case krKeyRead:
    // Here aStep is shown as it comes, while krReadingKey below adds one. value(0) gives an empty
    // string for an empty list, where at(0) would be out of range.
    return aSuccess ? U("Ключ №%1 [ID:%2] считан").arg(aStep).arg(aParams.value(0))
                    : U("Чтение ключа №%1 преврано!").arg(aStep);
  case krReadingKey: return U("Чтение ключа №%1").arg(aStep + 1);
  case krFingerTouch: return aSuccess ? U("Считан отпечаток для ключа ") + aParams.value(0) : U("Не удалось считать отпечаток!");
  case kbStatus: vTextOnly = true; return aParams.value(0);
  default: return QString();
  }
}

QString KeyReadMessage(int aAction) {
  switch (aAction) {
  case krFingersNotRead: return U("Ошибка чтения отпечатков из прибора");
  case krKeysNotRead: return U("Ошибка чтения ключей из прибора");
  case krNoKeys: return U("В приборе нет ключей");
  default: return QString();
  }
}

QString KeyWindowText(const QString &aMask, const std::function<QString(const QString &aMask)> &aNameOf) {
  QString text;
  // Seven days of eight characters each, "0000" to "2359", make the 56 characters of a full mask.
  // This mask is settled first, so aNameOf isn't asked about it.
  if (aMask == QStringLiteral("00002359").repeated(7))
    text = U("Всегда");
  else if (aNameOf)
    text = aNameOf(aMask);
  // The zeros are compared with the text aNameOf returned, so 56 zeros handed back as a name also
  // read as not set.
  if (text.isEmpty() || text == QString(56, QLatin1Char('0'))) return U("Не задано");
  return text;
}

QString UsersAnImportRemovesQuestion(int aCount, const QString &aIDs) {
  // "ключей 1 пользователя", "ключей 21 пользователя", "ключей 11 пользователей".
  const bool one = aCount % 10 == 1 && aCount % 100 != 11;
  // The two agreements differ: the noun follows the last digits, the pronoun only the exact number
  // 1. So 21 gives "пользователя" but "их".
  return U("В файле нет ключей %1 %2 прибора (ID: %3).\r\nИмпорт удалит %4 из прибора. Продолжить?")
      .arg(aCount)
      .arg(one ? U("пользователя") : U("пользователей"))
      .arg(aIDs)
      .arg(aCount == 1 ? U("его") : U("их"));
}

} // namespace AccessTabTexts
