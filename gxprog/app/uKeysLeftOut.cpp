/*
 * Builds the warning in one pass over the map, with the IDs and the detail lines both in ascending
 * key ID, the order QMap iterates in.
 */
#include "uKeysLeftOut.h"

QString KeysLeftOutText(const QMap<int, QStringList> &aLeftOut) {
  if (aLeftOut.isEmpty()) return QString();
  QStringList ids, lines;
  for (auto it = aLeftOut.cbegin(); it != aLeftOut.cend(); ++it) {
    // A key with an empty list is still named here, but gets no detail line.
    ids << QString::number(it.key());
    for (const QString &what : it.value()) lines << QString::fromUtf8("Ключ ID %1: %2").arg(it.key()).arg(what);
  }
  return QString::fromUtf8("\r\n\r\nКлючи записаны в прибор не полностью.\r\nНе записаны значения ключей ID: %1\r\n")
             .arg(ids.join(QStringLiteral(", "))) +
         lines.join(QStringLiteral("\r\n"));
}
