#pragma once
// Texts of the device page's access tab that draw nothing: what the driver's key progress reads
// as on the busy overlay, and how a key's time window is named in the key details.
#include <QString>
#include <QStringList>

#include <functional>

namespace AccessTabTexts {

// The overlay's line for one progress report of a key write or read (aStep, aAction, aSuccess,
// aParams as the driver raised them). vTextOnly: the report keeps the bar where it is (the
// driver's free-text report). An empty text: the report shows nothing.
QString KeyProgressText(int aStep, int aAction, bool aSuccess, const QStringList &aParams, bool &vTextOnly);

// The message a report of the key read raises ("Ошибка чтения ключей из прибора" and the like);
// empty for every other action.
QString KeyReadMessage(int aAction);

// A key's window slot as the details show it: "Всегда" for the mask that grants every day, the
// name aNameOf gives the mask (the terminal's window with that mask; empty when none), and
// "Не задано" when that leaves nothing or the slot denies every day.
QString KeyWindowText(const QString &aMask, const std::function<QString(const QString &aMask)> &aNameOf);

// The question before an import removes aCount users of the terminal the file has no key for
// (aIDs: their IDs as listed), its words agreeing with the number.
QString UsersAnImportRemovesQuestion(int aCount, const QString &aIDs);

} // namespace AccessTabTexts
