/*
 * Recognises repeated log events by probing a hash set at nearby seconds, and builds the CSV text
 * of a grid. IsNew only looks; the caller must call Remember for an event to count as shown.
 */
#include "uLogRows.h"

#include <functional>

std::size_t TLogDedup::THash::operator()(const TKey &k) const noexcept {
  const std::size_t h = std::hash<qint64>()(k.Second);
  // The cast to quint32 keeps a negative key from spreading its sign over the general code in the
  // upper half.
  const std::size_t g = std::hash<qint64>()((qint64(k.General) << 32) ^ quint32(k.Key));
  return h ^ (g + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

bool TLogDedup::IsNew(qint64 aSecond, int aGeneral, int aKey) const {
  // With an event remembered at second 100, one at 103 is found through shift -3, and one at 104
  // is new.
  for (int shift : {0, -1, -2, -3, 1, 2, 3})
    if (FKeys.count({aSecond + shift, aGeneral, aKey})) return false;
  return true;
}

void TLogDedup::Remember(qint64 aSecond, int aGeneral, int aKey) { FKeys.insert({aSecond, aGeneral, aKey}); }

QString LogCsvText(const QStringList &aHeaders, const QList<QStringList> &aRows) {
  const auto line = [](const QStringList &aFields) {
    QStringList quoted;
    for (QString f : aFields) quoted << QLatin1Char('"') + f.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return quoted.join(QLatin1Char(';')) + QStringLiteral("\r\n");
  };
  QString text = line(aHeaders);
  int n = 0;
  for (const QStringList &r : aRows) text += line(QStringList{QString::number(++n)} + r);
  return text;
}
