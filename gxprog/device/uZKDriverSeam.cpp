#include "uZKDriverSeam.h"

#include "ZKTecoDeviceUnt.h"

std::shared_ptr<TBIODevice> NewZKProbe(int aID, int aPort, const QString &aIPAddr, TTransportProtocol aProtocol) {
  return std::make_shared<TZKDevice>(aID, aPort, aIPAddr, aProtocol);
}
