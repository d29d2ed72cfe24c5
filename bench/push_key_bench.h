// What the benchmarks that write keys through the server program share: the key's finger template
// and the driver's connection to an emulated terminal through the server.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <memory>

#include "ZKTecoDeviceUnt_Models.h"
#include "pushlist.h"
#include "serverrun.h"
#include "uBIOPushGXServerConnection.h"
#include "qvkClock.h"

namespace pushkeybench {

// About the size of a ZKTeco finger template of algorithm 10 as Base64.
inline QString Template(int aSeed) {
  QByteArray raw(1200, '\0');
  for (int i = 0; i < raw.size(); ++i) raw[i] = char((aSeed * 131 + i * 7 + (i >> 3)) & 0xFF);
  return QString::fromLatin1(raw.toBase64());
}

// Connects aDevice to the terminal with device number aID through the server at aAddress, once the
// server lists it; the key cache goes to aCachePath. Says why on stderr (as aProgram) when it fails.
inline bool ConnectThroughServer(TZKDeviceSF10T &aDevice, TBIOAPIPushClient &aSession, int aID,
                                 const QString &aAddress, const QString &aCachePath, const char *aProgram) {
  auto shared = std::make_shared<TPushSessionState>();
  shared->SetSessionID(aSession.SessionID());
  int token = 0;
  serverrun::WaitUntil([&] { return (token = gxtest::ListedToken(aSession, aID)) != 0; }, 15000);
  // The driver's fixed pauses pass at once on a clock of the bench's, which outlives every device.
  static TqvkManualClock pauses;
  aDevice.SetClock(pauses);
  aDevice.SetDeviceID(aID);
  aDevice.SetToken(token);
  aDevice.SetPushSession(shared);
  aDevice.SetServerAddress(aAddress);
  aDevice.KeysCash()->SetFilePath(aCachePath);
  if (!token || !aDevice.Connect(false, true)) {
    std::fprintf(stderr, "%s: no connection to the terminal through the server\n", aProgram);
    return false;
  }
  aDevice.SheduleCash()->InitShedules();
  return true;
}

} // namespace pushkeybench
