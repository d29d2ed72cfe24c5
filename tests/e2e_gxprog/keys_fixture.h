#pragma once
// Keys and time windows through the push route: a terminal of a face model reached through the
// real server, with its key cache in the test's folder.
#include "gxprog_fixture.h"

#include <QDir>

#include <type_traits>

#include "ZKTecoDeviceUnt_Keys.h"
#include "datetime.h"

namespace gxe2e {

// A week mask: the same entry and exit on Monday to Friday, no access at the weekend.
inline QString WorkdayMask(const char *aFrom, const char *aTo) {
  return QString(QLatin1String(aFrom) + QLatin1String(aTo)).repeated(5) + QString("00000000").repeated(2);
}

// A template text as terminals give them: Base64 of aBytes bytes that depend on aSeed.
inline QString TemplateText(int aSeed, int aBytes = 600) {
  QByteArray raw(aBytes, '\0');
  for (int i = 0; i < aBytes; ++i) raw[i] = char((aSeed * 131 + i * 7 + (i >> 3)) & 0xFF);
  return QString::fromLatin1(raw.toBase64());
}

struct TProgress {
  int Step, StepCount, Action;
  bool Success;
  QStringList Params;
};

class GXProgKeys : public GXProgPush {
protected:
  // A terminal of model T, connected, its cache in the test's folder and its windows read.
  template <class T>
  std::unique_ptr<T> Terminal(const std::string &aSN, int aID, const char *aName,
                              const std::function<void(pushemu::TPushTerminalSettings &)> &aPrepare = {}) {
    FTerminal = &StartTerminal(aSN, aID, [&](pushemu::TPushTerminalSettings &s) {
      s.DeviceName = aName;
      s.Options.push_back({"BiometricType", "0110000011"});
      if (aPrepare) aPrepare(s);
    });
    std::unique_ptr<T> d;
    // The models made with a route are made for this one.
    if constexpr (std::is_constructible_v<T, TTransportProtocol>)
      d = Device<T>(aID, tpPush);
    else
      d = Device<T>(aID);
    d->KeysCash()->SetFilePath(FDir.path() + QString("/DevConf/GX/DeviceCash/%1.km").arg(aID));
    QDir().mkpath(FDir.path() + "/DevConf/GX/DeviceCash");
    EXPECT_TRUE(d->Connect(false, true)) << d->LastError().Msg.toStdString();
    d->SheduleCash()->InitShedules();
    d->OnProgress = [this](int aStep, int aCount, int aAction, bool aSuccess, const QStringList &aParams) {
      FProgress.push_back({aStep, aCount, aAction, aSuccess, aParams});
    };
    return d;
  }

  std::unique_ptr<TZKKey2> Key(int aID, const QString &aName, quint8 aAC) {
    auto k = std::make_unique<TZKKey2>();
    k->SetID(aID);
    k->SetName(aName);
    k->SetEnabledBool(true);
    k->SetAC(aAC);
    TDateTime start = 0, end = 0;
    TryEncodeDate(2024, 1, 10, start);
    TryEncodeDate(2030, 12, 31, end);
    k->SetStart(start);
    k->SetFinish(end);
    k->SetShedule(0, AlwaysWeekMask());
    return k;
  }

  bool Reported(int aAction, bool aSuccess = true) const {
    for (const TProgress &p : FProgress)
      if (p.Action == aAction && p.Success == aSuccess) return true;
    return false;
  }
  const TProgress *Last(int aAction) const {
    for (auto it = FProgress.rbegin(); it != FProgress.rend(); ++it)
      if (it->Action == aAction) return &*it;
    return nullptr;
  }

  // The terminal's user field (its own spelling), "" when the user or field is missing.
  std::string UserField(const std::string &aPin, const std::string &aField) {
    const std::optional<pushemu::TPushUser> u = FTerminal->FindUser(aPin);
    if (!u) return "<none>";
    if (aField == "Name") return u->Name;
    if (aField == "Pri") return u->Privilege;
    if (aField == "Card") return u->Card;
    if (aField == "TZ") return u->TimeZones;
    if (aField == "Verify") return u->Verify;
    if (aField == "Passwd") return u->Password;
    for (const auto &f : u->Extra)
      if (f.first == aField) return f.second;
    return "";
  }
  int Templates(const std::string &aPin, int aType) {
    int n = 0;
    for (const pushemu::TPushTemplate &t : FTerminal->Templates())
      if (t.Pin == aPin && t.Type == aType) ++n;
    return n;
  }
  // The terminal's window row aWindow: the field aField of its AccTimeZone row, "" when none.
  std::string WindowField(int aWindow, const std::string &aField) {
    for (const pushemu::TFieldList &row : FTerminal->TableRows("AccTimeZone")) {
      bool mine = false;
      std::string value;
      for (const auto &f : row) {
        if (f.first == "UID" && f.second == std::to_string(aWindow)) mine = true;
        if (f.first == aField) value = f.second;
      }
      if (mine) return value;
    }
    return "";
  }
  size_t CommandCount() const { return FTerminal->Commands().size(); }

  pushemu::TPushTerminalEmulator *FTerminal = nullptr;
  std::vector<TProgress> FProgress;
};

// The field aField of the first row of aTable whose field aKey is aValue; "<none>" without one.
inline std::string RowField(pushemu::TPushTerminalEmulator &aTerminal, const std::string &aTable, const std::string &aKey,
                     const std::string &aValue, const std::string &aField) {
  for (const pushemu::TFieldList &row : aTerminal.TableRows(aTable))
    if (pushemu::FieldValue(row, aKey) == aValue) return pushemu::FieldValue(row, aField);
  return "<none>";
}

} // namespace gxe2e
