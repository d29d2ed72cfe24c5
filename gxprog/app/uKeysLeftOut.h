#pragma once
// What a key route left out of keys it wrote, as the user is told it.
#include <QMap>
#include <QString>
#include <QStringList>

// The paragraph that names the keys written without some of their values and what was left out of
// each (by key ID); empty when nothing was.
QString KeysLeftOutText(const QMap<int, QStringList> &aLeftOut);
