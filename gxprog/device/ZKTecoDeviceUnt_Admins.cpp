// Terminal driver: the administrator the program registers on a terminal (user cAdminUser, name
// "Admin"), its password, the permissions of the administrator level on the TFT terminals, and the
// terminal's own administrators kept across a clearing of its users.
#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "uGXProgSettings.h"

namespace {

const QString cAdmin = QString::number(cAdminUser);
// "Admin" as the user table keeps names.
const QString cAdminName = QStringLiteral("QWRtaW4=");

QString PermissionRows(const char *aColumn, const QStringList &aNames) {
  QString rows;
  for (const QString &n : aNames)
    rows += QLatin1String(aColumn) + QLatin1Char('=') + n + QStringLiteral("\tpermission=17\r\n");
  return rows;
}

} // namespace

// =================================================================================================
// The password setting

void TZKDevice::SetAdminPassword(const QString &aPassword) {
  FAdminPassword = aPassword.isEmpty() ? QLatin1String(cDefaultAdminPassword) : aPassword;
}

void TZKDevice::LoadAdminSettings(const TGXProgSettings &aSettings) { SetAdminPassword(aSettings.AdminPassword); }

bool TZKDevice::IsValidAdminPassword(const QString &aPassword) {
  if (aPassword.isEmpty() || aPassword.size() > 8) return false;
  for (QChar c : aPassword)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

QString TZKDevice::AdminUserRow(const QString &aPassword, int aPrivilege) {
  return QStringLiteral("Pin=") + cAdmin + QStringLiteral("\tName=") + cAdminName + QStringLiteral("\tPassword=") +
         aPassword + QStringLiteral("\tCardNo=\tGroup=1\tTZ=\tPri=") + QString::number(aPrivilege) +
         QStringLiteral("\tf=0\th=0\tIsGroupTz=0\tverified=-1\tvalid=0\tVaildCount=0"
                        "\tStartDatetime=0\tEndDatetime=0\tTimezone1=1\tTimezone2=0\tTimezone3=0\r\n");
}

// =================================================================================================
// Registration

bool TZKDevice::AdminsRegistration() {
  DebugLog(QStringLiteral("AdminsRegistration@"));
  const QString password = AdminPassword();
  if (!IsValidAdminPassword(password)) {
    DoProgress(1, 1, kbStatus, true,
               {QStringLiteral("Пароль администратора в настройках должен состоять из 1-8 цифр: ") + password});
    return false;
  }
  // An earlier record of the administrator goes first; a terminal that never had one may refuse
  // that delete, and the registration goes on all the same.
  DeleteKeyOnDevice(cAdminUser, false);
  const bool ok = AdminChahgePass(password);
  // The user learns the password the administrator now has.
  if (ok) DoProgress(1, 1, kbStatus, true, {QStringLiteral("Пароль администратора: ") + password});
  return ok;
}

bool TZKDevice::AdminChahgePass(const QString &aPass) {
  const QString password = aPass.trimmed();
  // The password goes into a table row: only what a terminal keeps as a password is sent.
  if (!Connected() || password.isEmpty() || !IsValidAdminPassword(password) || !IsTFT()) return false;
  if (IsFaceModel()) return SetSystemOption(QStringLiteral("lanAdminPW"), password);
  // A route without the permission tables knows no administrator level of 17: the administrator
  // is the terminal's super administrator (14), whose menus are all open.
  if (!RouteCarries(TZKTransport::crPermissions))
    return T()->SSR_SetDeviceData(FID, QStringLiteral("user"), AdminUserRow(password, 14), QString());
  if (!AdminPermitions()) return false;
  return T()->SSR_SetDeviceData(FID, QStringLiteral("user"), AdminUserRow(password), QString());
}

bool TZKDevice::AdminPermitions() {
  if (!IsTFT()) return true;
  if (!T()) return false;
  QStringList apps{QStringLiteral("autotest"), QStringLiteral("comset"), QStringLiteral("myset"),
                   QStringLiteral("sysinfo"), QStringLiteral("sysset")};
  QStringList funcs{QStringLiteral("netset"),     QStringLiteral("linkset"),      QStringLiteral("timeset"),
                    QStringLiteral("restoreset"), QStringLiteral("faceparam"),    QStringLiteral("fpparam"),
                    QStringLiteral("fvfpparam"),  QStringLiteral("palmparam"),    QStringLiteral("voiceset"),
                    QStringLiteral("displayset"), QStringLiteral("alltest"),      QStringLiteral("cameratest"),
                    QStringLiteral("fptest"),     QStringLiteral("keytest"),      QStringLiteral("realtimetest"),
                    QStringLiteral("screentest"), QStringLiteral("voicetest"),    QStringLiteral("datacapacity"),
                    QStringLiteral("devinfo"),    QStringLiteral("firmwareinfo")};
  if (Traits().F22Options) {
    apps << QStringLiteral("access");
    funcs << QStringLiteral("accparam") << QStringLiteral("wiegandset") << QStringLiteral("admsset");
  }
  const QString level = QStringLiteral("permission=17");
  if (!T()->SSR_DeleteDeviceData(FID, QStringLiteral("app_permission"), level, QString())) return false;
  if (!T()->SSR_DeleteDeviceData(FID, QStringLiteral("func_permission"), level, QString())) return false;
  if (!T()->SSR_SetDeviceData(FID, QStringLiteral("app_permission"), PermissionRows("app_name", apps), QString()))
    return false;
  return T()->SSR_SetDeviceData(FID, QStringLiteral("func_permission"), PermissionRows("func_name", funcs), QString());
}

// =================================================================================================
// The terminal's administrators

int TZKDevice::GetAdminKeysCount() {
  if (!Connected() || !T()) return -1;
  return T()->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=14"), QString()) +
         T()->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=17"), QString());
}

bool TZKDevice::GetAdminKeys(QString &Value) {
  Value.clear();
  if (!Connected() || !T()) return false;
  QStringList users;
  for (int p : {14, 17}) {
    const QString filter = QStringLiteral("Pri=") + QString::number(p);
    const int count = T()->SSR_GetDeviceDataCount(QStringLiteral("user"), filter, QString());
    // No answer is no count: the administrators are not known, and a clear would lose them.
    if (count <= 0 && T()->LastCallUnanswered()) return false;
    if (count <= 0) continue;
    QString buffer;
    if (!T()->SSR_GetDeviceData(FID, buffer, count * 280, QStringLiteral("user"), QStringLiteral("*"), filter, QString()))
      return false;
    const QStringList lines = buffer.split(QStringLiteral("\r\n"));
    const QStringList columns = lines.value(0).split(QLatin1Char(','));
    for (int i = 1; i < lines.size(); ++i) {
      if (lines[i].trimmed().isEmpty()) continue;
      const QStringList values = lines[i].split(QLatin1Char(','));
      QStringList pairs;
      for (int c = 0; c < columns.size(); ++c) pairs << columns[c].trimmed() + QLatin1Char('=') + values.value(c);
      users << pairs.join(QLatin1Char('\t'));
    }
  }
  Value = users.join(QStringLiteral("\r\n"));
  return true;
}

bool TZKDevice::SetAdminKeys(const QString &Value) {
  if (!Connected() || Value.trimmed().isEmpty() || !T()) return false;
  return T()->SSR_SetDeviceData(FID, QStringLiteral("user"), Value, QString());
}

// =================================================================================================
// F18: the administrator is a user of privilege 3; its keys text is its password.

namespace {

// The values of the administrator's user-table line; empty when the terminal has none.
QStringList F18AdminLine(TZKDevice &aDevice) {
  TZKTransport *t = aDevice.Transport();
  QString buffer;
  if (!aDevice.Connected() || !t ||
      !t->SSR_GetDeviceData(aDevice.ID(), buffer, 280, QStringLiteral("user"), QStringLiteral("*"),
                            QStringLiteral("Pin=") + cAdmin, QString()))
    return {};
  const QStringList lines = buffer.split(QStringLiteral("\r\n"));
  if (lines.size() < 2 || lines[1].trimmed().isEmpty()) return {};
  return lines[1].split(QLatin1Char(','));
}

bool F18WriteAdmin(TZKDevice &aDevice, const QString &aPassword) {
  TZKTransport *t = aDevice.Transport();
  const QString password = aPassword.trimmed();
  if (!aDevice.Connected() || !t || !TZKDevice::IsValidAdminPassword(password)) return false;
  const QString row = QStringLiteral("Pin=") + cAdmin + QStringLiteral("\tName=") + cAdminName +
                      QStringLiteral("\tPassword=") + password + QStringLiteral("\tPri=3\tGroup=1\tverified=1\r\n");
  if (!t->SSR_SetDeviceData(aDevice.ID(), QStringLiteral("user"), row, QString())) return false;
  quint8 reserved = 0;
  return t->SetUserInfoEx(aDevice.ID(), cAdminUser, 131, reserved);
}

} // namespace

int TZKDeviceF18::GetAdminKeysCount() {
  const QStringList v = F18AdminLine(*this);
  return v.size() > 4 && v[4].trimmed() == QLatin1String("3") ? 1 : -1;
}

bool TZKDeviceF18::GetAdminKeys(QString &Value) {
  const QStringList v = F18AdminLine(*this);
  if (v.size() < 3) return false;
  Value = v[2].trimmed();
  return true;
}

bool TZKDeviceF18::SetAdminKeys(const QString &Value) { return F18WriteAdmin(*this, Value); }

bool TZKDeviceF18::AdminChahgePass(const QString &aPass) { return F18WriteAdmin(*this, aPass); }
