#pragma once
// The device server's terminal list (client command 4096) as a session of the utility's client
// reads it.
#include <memory>

#include <QString>

#include "qvklkjson.h"
#include "uBIOPushGXServerConnection.h"

namespace gxtest {

// The token of the terminal with number aID in the server's list, 0 until it is listed.
inline int ListedToken(TBIOAPIPushClient &aSession, int aID) {
  const std::unique_ptr<TqvkLkJSONNode> root = ParseJSON(aSession.Receive(QStringLiteral("CommandID=4096")));
  const auto *o = dynamic_cast<const TqvkLkJSONObject *>(root.get());
  if (!o || !o->Field("Count")) return 0;
  for (int i = 0; i < o->Field("Count")->AsInteger(); ++i) {
    const auto *d = dynamic_cast<const TqvkLkJSONObject *>(o->Field("Device" + QString::number(i)));
    if (d && d->Field("ID") && d->Field("ID")->AsInteger() == aID && d->Field("Token"))
      return d->Field("Token")->AsInteger();
  }
  return 0;
}

} // namespace gxtest
