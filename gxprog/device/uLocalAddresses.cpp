/*
 * Collects the IPv4 addresses of the running interfaces through getifaddrs and drops the 127.x
 * ones by their text; GetLocalInterfaceList chains the two steps.
 */
#include "uLocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

QStringList GetLocalIPList() {
  QStringList r;
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0) return r;
  for (ifaddrs *a = list; a; a = a->ifa_next) {
    // An interface may carry no address at all, so the null test has to come before sa_family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN];
    const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && !r.contains(QLatin1String(text)))
      r << QLatin1String(text);
  }
  ::freeifaddrs(list);
  // A failed query returned earlier with an empty list.
  return r;
}

bool IsLoopbackIPv4(const QString &aAddress) { return aAddress.trimmed().startsWith(QLatin1String("127.")); }

QStringList WithoutLoopback(const QStringList &aAddresses) {
  QStringList r;
  for (const QString &a : aAddresses)
    if (!IsLoopbackIPv4(a)) r << a;
  return r;
}

QStringList GetLocalInterfaceList() { return WithoutLoopback(GetLocalIPList()); }
