/*
 * Turns the answers to a network search into a text list of terminals, and changes one option on a
 * terminal or restarts it by address alone. A search runs in two stages: a broadcast collects raw
 * answers, then each new address is connected to in turn and asked for its details. Setting and
 * restarting share one pattern: check the arguments, connect, learn the terminal's number, send
 * the command, disconnect. The functions keep no state between calls; each builds its control
 * locally and must configure it before first use.
 */
#include "ZKTecoDeviceUnt_Search.h"

#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_ModelCode.h"
#include "uZKEM.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The search buffer the vendor's control is given.
constexpr int SearchBufferSize = 262144;

// Puts a fresh control into the state both search stages need. An unset log handler is replaced by
// one that does nothing, so the control gets a callable handler either way.
void Prepare(TZKEM &vControl, TqvkClock &aClock, const TZKSearchSettings &aSettings) {
  vControl.SetClock(aClock);
  vControl.SetTimeout(aSettings.ConnectTimeoutMs);
  vControl.SetSearchTimeout(aSettings.SearchTimeoutMs);
  vControl.SetSearchPort(aSettings.SearchPort);
  vControl.OnLog = aSettings.OnLog ? aSettings.OnLog : [](const QString &) {};
}

// A value of name=value lines, the name in any letter case.
QString ValueOf(const QStringList &aLines, const QString &aName) {
  for (const QString &line : aLines) {
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq > 0 && line.left(eq).compare(aName, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
  }
  return QString();
}

} // namespace

qint64 TZKDevices::AddressKey(const QString &aAddress) {
  const QStringList parts = aAddress.split(QLatin1Char('.'));
  // Fewer than four parts leave no third and fourth to join, so a host name such as "terminal"
  // gives 0.
  if (parts.size() < 4) return 0;
  bool ok = false;
  const qint64 key = (parts[2] + parts[3]).toLongLong(&ok);
  return ok ? key : 0;
}

QString TZKDevices::SearchDevice(const QString &aAddress, TqvkClock &aClock, const TZKSearchSettings &aSettings) {
  TZKEM control;
  Prepare(control, aClock, aSettings);
  QString buffer;
  if (!control.SearchDevice(QStringLiteral("UDP"), aAddress, SearchBufferSize, buffer)) return QString();
  // The answers are worked through on a second control, configured from the same settings; this
  // one serves only the broadcast.
  return SearchResultOf(buffer, aClock, aSettings);
}

QString TZKDevices::SearchResultOf(const QString &aBuffer, TqvkClock &aClock, const TZKSearchSettings &aSettings) {
  TZKEM control;
  Prepare(control, aClock, aSettings);
  QStringList result;
  QList<qint64> keys;
  static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
  // Cutting at either character and skipping empty parts means CR LF, lone CR and lone LF all work
  // without producing blank entries.
  for (const QString &raw : aBuffer.split(lineBreak, Qt::SkipEmptyParts)) {
    const QStringList fields = raw.trimmed().split(QLatin1Char('\t'));
    const QString address = ValueOf(fields, QStringLiteral("tcpip")).trimmed();
    if (address.isEmpty()) continue;
    bool ok = false;
    int port = ValueOf(fields, QStringLiteral("port")).trimmed().toInt(&ok);
    // A missing or non-numeric port falls back to 4370; a number that parses is used as it is.
    if (!ok) port = 4370;
    const qint64 key = AddressKey(address);
    // Checked before connecting, so a terminal that answers the broadcast repeatedly costs one
    // connection and gives one line.
    if (keys.contains(key)) continue;

    int number = 0;
    quint8 model = 0;
    QString mac, vendor, cloudIP, cloudPort, serial, ssl;
    if (control.Connect_Net(address, port)) {
      int n = 0;
      // Must come first, because the model lookup and the reads below take the number. Reading
      // into n keeps number at 0 if the call fails.
      if (control.GetDeviceInfo(0, 2, n)) number = n;
      model = GetZKModelCode(control, number);
      // The results of these reads are not checked: one refused option neither stops the others
      // nor drops the terminal from the list.
      control.GetVendor(vendor);
      control.GetDeviceMAC(number, mac);
      control.GetSysOption(number, QStringLiteral("ICLOCKSVRURL"), cloudIP);
      control.GetSysOption(number, QStringLiteral("IclockSvrPort"), cloudPort);
      control.GetSysOption(number, QStringLiteral("~SerialNumber"), serial);
      control.GetSysOption(number, QStringLiteral("IsSupportSSL"), ssl);
      // The same control serves the next address in the loop, so this connection is closed first.
      control.Disconnect();
    }
    QString type;
    ModelCodeToName(model, type);
    const QStringList line = {QStringLiteral("IP=") + address,
                              QStringLiteral("Port=4370"),
                              QStringLiteral("Mac=") + mac,
                              QStringLiteral("Type=") + type,
                              QStringLiteral("ID=") + QString::number(number),
                              QStringLiteral("Protocol=") + ModelDefaultProtocol(model),
                              QStringLiteral("CloudSrvIP=") + cloudIP,
                              QStringLiteral("CloudSrvPort=") + cloudPort,
                              QStringLiteral("SupportSSL=") + ssl,
                              QStringLiteral("Vendor=") + vendor,
                              QStringLiteral("SerialNumber=") + serial};
    // CR stands inside a line and CR LF ends it, so a reader has to split at CR LF before
    // splitting at CR.
    result << line.join(QLatin1Char('\r'));
    keys << key;
  }
  QString text;
  for (const QString &line : result) text += line + QStringLiteral("\r\n");
  return text;
}

bool TZKDevices::SetParam(const QString &AIP, int APort, const QString &AParam, const QString &AValue,
                          TqvkClock &aClock, int aTimeoutMs, std::shared_ptr<const std::atomic<bool>> aAbort) {
  if (AIP.isEmpty() || APort <= 0 || AParam.isEmpty()) return false;
  TZKEM control;
  control.SetClock(aClock);
  control.SetTimeout(aTimeoutMs);
  control.SetAbortFlag(std::move(aAbort));
  control.OnLog = [](const QString &) {};
  int number = 0;
  if (!control.Connect_Net(AIP, APort) || !control.GetDeviceInfo(0, 2, number)) return false;
  // The result is held until after the disconnect, so the connection is closed whether or not the
  // terminal accepted the value.
  const bool written = control.SetSysOption(number, AParam, AValue);
  control.Disconnect();
  return written;
}

bool TZKDevices::RestartDevice(const QString &AIP, int APort, TqvkClock &aClock, int aTimeoutMs,
                               std::shared_ptr<const std::atomic<bool>> aAbort) {
  if (AIP.isEmpty() || APort <= 0) return false;
  TZKEM control;
  control.SetClock(aClock);
  control.SetTimeout(aTimeoutMs);
  control.SetAbortFlag(std::move(aAbort));
  control.OnLog = [](const QString &) {};
  int number = 0;
  // The short circuit matters: the number is asked for only once connected, and the restart needs
  // it.
  if (!control.Connect_Net(AIP, APort) || !control.GetDeviceInfo(0, 2, number)) return false;
  const bool restarted = control.RestartDevice(number);
  control.Disconnect();
  return restarted;
}

// Forwards unchanged, so the argument checks and the meaning of false are those of SetParam.
bool SetFoundDeviceParam(const QString &aIP, int aPort, const QString &aParam, const QString &aValue,
                         TqvkClock &aClock, int aTimeoutMs, std::shared_ptr<const std::atomic<bool>> aAbort) {
  return TZKDevices::SetParam(aIP, aPort, aParam, aValue, aClock, aTimeoutMs, std::move(aAbort));
}

bool RestartFoundDevice(const QString &aIP, int aPort, TqvkClock &aClock, int aTimeoutMs,
                        std::shared_ptr<const std::atomic<bool>> aAbort) {
  return TZKDevices::RestartDevice(aIP, aPort, aClock, aTimeoutMs, std::move(aAbort));
}
