// Terminal driver: what a key write compares and leaves out. The writing itself is TZKKeyWriter's
// (uZKKeyWriter): only what changed goes out, the main fields with the card, what the new
// identification type no longer uses, the validity, the windows the key needs, its window
// assignment and its templates.
#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "uZKKeyWriter.h"
#include "formatsettings.h"
#include "uDriverText.h"

using drivertext::Num;

bool TZKDevice::Uses(const TBIOKey *K, quint8 aGroup) const {
  return K && IdentType() && IdentType()->toSetOf(aGroup).test(K->AC());
}

bool TZKDevice::TakesAnyOf(const TBIOKey *K) {
  // "ЛЮБОЙ", "КАРТА ИЛИ ПАРОЛЬ", "ПАЛЕЦ ИЛИ ПАРОЛЬ", "ПАЛЕЦ ИЛИ КАРТА"
  return K && (K->AC() == 128 || K->AC() == 133 || K->AC() == 134 || K->AC() == 135);
}

QStringList TZKDevice::KeyDifferences(const TBIOKey &aWanted, const TBIOKey &aHeld) const {
  static const QMap<QString, const char *> words{
      {QStringLiteral("Owner"), "имя"},
      {QStringLiteral("Enabled"), "активность"},
      {QStringLiteral("Level"), "привилегии"},
      {QStringLiteral("AC"), "тип идентификации"},
      {QStringLiteral("Passw"), "пароль"},
      {QStringLiteral("Card"), "номер карты"},
      {QStringLiteral("Start"), "начало срока действия"},
      {QStringLiteral("Finish"), "окончание срока действия"},
      {QStringLiteral("sh1"), "окно времени 1"},
      {QStringLiteral("sh2"), "окно времени 2"},
      {QStringLiteral("sh3"), "окно времени 3"},
      {QStringLiteral("Finger"), "отпечаток пальца"},
      {QStringLiteral("Face"), "шаблон лица"},
      {QStringLiteral("Palm"), "шаблон ладони"},
      {QStringLiteral("AlcoholCheck"), "проверка алкоголя"},
      {QStringLiteral("SpQRCode"), "специальный QR-код"},
  };
  // Compared as the terminal takes them: slots left empty are denials.
  std::unique_ptr<TBIOKey> wanted = aWanted.NewOfSameClass(), held = aHeld.NewOfSameClass();
  wanted->CopyValue(&aWanted);
  held->CopyValue(&aHeld);
  wanted->InvalidateShedules(DenyWeekMask());
  held->InvalidateShedules(DenyWeekMask());
  QStringList r;
  for (auto it = words.cbegin(); it != words.cend(); ++it) {
    const QString &name = it.key();
    // What the route keeps no place for is not looked at, nor a value only some models have.
    if ((name == QLatin1String("Start") || name == QLatin1String("Finish")) && !RouteCarries(TZKTransport::crValidity))
      continue;
    if (name == QLatin1String("AC") && !RouteCarries(TZKTransport::crVerifyStyle)) continue;
    if (!FpropArr.contains(name, Qt::CaseInsensitive) && name != QLatin1String("Owner")) continue;
    if (!wanted->EqualValue(held.get(), {name})) r << QString::fromUtf8(it.value());
  }
  return r;
}

bool TZKDevice::CheckCompatibilityKeyAndDevice(TBIOKey *K) {
  if (!K) return false;
  const int g = K->GType();
  return (g & 0xFF) != 16 && ((g >> 8) & 0xFF) != 16;
}

// =================================================================================================
// What a route leaves out

bool TZKDevice::RouteCarries(TZKTransport::TCarried aWhat) const { return T() && T()->Carries(aWhat); }

QStringList TZKDevice::LeftOutOf(const TBIOKey *K, bool aDates, bool aWritten, bool aTypeSet) const {
  QStringList r;
  if (!K) return r;
  const auto *k2 = qobject_cast<const TZKKey2 *>(K);
  const bool hasWiegand = k2 && k2->WiegandCode() > 0;
  const bool ownType = aTypeSet && K->AC() != 0 && K->AC() != 128;
  if (aDates && (K->Start() != 0 || K->Finish() != 0) && !RouteCarries(TZKTransport::crValidity))
    r << QStringLiteral("Срок действия ключа (%1 - %2) не записан в прибор: прибор при этом подключении не принимает "
                        "сроки действия, в приборе ключ действует без ограничения срока")
             .arg(SysUtils::DateToStr(K->Start()), SysUtils::DateToStr(K->Finish()));
  if (aWritten && hasWiegand && KeysHaveWiegandCode() && !RouteCarries(TZKTransport::crWiegandCode))
    r << QStringLiteral("Код Wiegand ключа не записан в прибор: прибор при этом подключении не принимает код Wiegand");
  if (aWritten && ownType && !RouteCarries(TZKTransport::crVerifyStyle))
    r << QStringLiteral("Тип идентификации ключа не записан в прибор: прибор контроля доступа не принимает тип "
                        "идентификации пользователя, действует тип идентификации прибора");
  return r;
}

void TZKDevice::LeaveOut(int KeyID, const QStringList &aWhat, int aStep, int aStepCount) {
  if (aWhat.isEmpty()) return;
  FWrites.LeftOut[KeyID] += aWhat;
  for (const QString &what : aWhat) DoProgress(aStep, aStepCount, cActionLeftOut, true, {Num(KeyID), what});
}

// =================================================================================================
// WriteKey

bool TZKDevice::WriteKey(TBIOKey *K) { return TZKKeyWriter(KeysHost()).WriteKey(K); }
