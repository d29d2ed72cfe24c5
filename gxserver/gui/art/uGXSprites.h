#pragma once
// The key each game sprite is enciphered with in the program's resources: 64 characters built
// at run time from the sprite's number, shared by the program and the tool that draws them.
#include <QByteArray>
#include <QString>

#include "qvkHash.h"

inline QByteArray GXSpriteKey(int aNumber) {
  return TqvkHash::SHA256(QStringLiteral("GXServer sprite %1").arg(aNumber)).toLatin1();
}
