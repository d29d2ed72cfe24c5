#include "uLogRows.h"

bool TLogDedup::IsNew(qint64 aSecond, int aGeneral, int aKey) const {
  for (int shift : {0, -1, -2, -3, 1, 2, 3})
    if (FKeys.count({aSecond + shift, aGeneral, aKey})) return false;
  return true;
}

void TLogDedup::Remember(qint64 aSecond, int aGeneral, int aKey) {
  if (FKeys.size() > cLimit) FKeys.clear();
  FKeys.insert({aSecond, aGeneral, aKey});
}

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
