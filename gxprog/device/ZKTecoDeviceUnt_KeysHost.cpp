// Terminal driver: what the key writer (TZKKeyWriter) and the import (TZKKeyImport) are handed of
// the device. Each call goes to the device's own operation of that name; the state the writes
// leave (TZKWriteRecord) is the device's, where the windows read it.
#include "ZKTecoDeviceUnt.h"
#include "uZKKeyImport.h"

// Adapter between the device and the two classes that work on its keys, so neither needs TZKDevice
// itself. Being nested in TZKDevice, it may use that class's non-public members, such as FWrites
// and FSilenceWatches. It keeps no data of its own beyond the reference, so an answer is the
// device's state at the moment of the call. One object serves both users: the writer gets it
// through the base interface, the import through the wider TZKKeyImportHost.
class TZKDevice::TKeysHost final : public TZKKeyImportHost {
public:
  explicit TKeysHost(TZKDevice &aDevice) : D(aDevice) {}

  // --- the transport source and the terminal's session
  TZKTransport *Transport() const override { return D.Transport(); }
  int MachineNumber() const override { return D.ID(); }
  TTransportProtocol Route() const override { return D.Protocol(); }
  bool RouteCarries(TZKTransport::TCarried aWhat) const override { return D.RouteCarries(aWhat); }
  bool Connected() const override { return D.Connected(); }
  // A standing connection is used as it is, because || stops there; Connect runs only when there
  // is none.
  bool EnsureConnected() override { return D.Connected() || D.Connect(false, true); }
  bool RefreshConnect() override { return D.RefreshConnect(); }
  bool DisableDevice() override { return D.DisableDevice(); }
  bool EnableDevice() override { return D.EnableDevice(); }
  bool Refresh() override { return D.Refresh(); }
  bool DeleteTempUser() override { return D.DeleteTempUser(); }
  void SetBusy(bool aBusy) override { D.SetBusy(aBusy); }
  bool CancelOperation() const override { return D.CancelOperation(); }
  void SetCancelOperation(bool aCancel) override { D.SetCancelOperation(aCancel); }
  bool ExchangesAborted() const override { return D.ExchangesAborted(); }
  bool NoteSilence() override { return D.NoteSilence(); }
  QString TerminalRefusal() override { return D.TerminalRefusal(); }
  void DebugLog(const QString &aText) override { D.DebugLog(aText); }
  void DoProgress(int aStep, int aStepCount, int aActionID, bool aSuccess, const QStringList &aParams) override {
    D.DoProgress(aStep, aStepCount, aActionID, aSuccess, aParams);
  }

  // --- the key cache and the window table
  TBIOKeyList &KeyCache() override { return *D.KeysCash(); }
  // The pointer is dereferenced unchecked, so the device must have its table by now. The caller
  // gets the device's own table, not a copy, and changes made through it stay.
  TBIOShedules &WindowTable() override { return *D.SheduleCash(); }
  std::unique_ptr<TBIOKey> CreateNewKey() override { return D.CreateNewKey(); }
  QList<int> ReadKeysBack(const QList<int> &aIDs) override { return D.ReadKeysBack(aIDs); }
  int WindowIndexOf(const QString &aMask) const override { return D.WindowIndexOf(aMask); }
  int NewWindowIndex(const std::vector<int> &aTaken) const override { return D.NewWindowIndex(aTaken); }
  bool SetTimeWindow(int aWindow, const QString &aMask) override { return D.SetTimeWindow(aWindow, aMask); }
  quint8 WriteKeyShedule(TBIOKey *aKey, const std::vector<quint8> &aWindows, bool aWrite) override {
    return D.WriteKeyShedule(aKey, aWindows, aWrite);
  }
  void RemoveUnusedShedule(const QString &aMask) override { D.RemoveUnusedShedule(aMask); }

  // --- the model
  const TZKModelTraits &Traits() const override { return D.Traits(); }
  bool IsTFT() override { return D.IsTFT(); }
  int Version() const override { return D.Version(); }
  TSupportBiometricType SupportBiometricType() const override { return D.SupportBiometricType(); }
  bool Uses(const TBIOKey *aKey, quint8 aGroup) const override { return D.Uses(aKey, aGroup); }
  bool Needs(const TBIOKey *aKey, quint8 aGroup) const override { return D.Needs(aKey, aGroup); }
  bool WriteUserInfo(int aID, const QString &aName, const QString &aPassword, int aLevel, bool aEnabled,
                     int aAC) override {
    return D.WriteUserInfo(aID, aName, aPassword, aLevel, aEnabled, aAC);
  }
  // The base WriteKey_Extra sends nothing and returns false; models with extra user fields bring
  // their own.
  bool WriteKeyExtra(TBIOKey *aKey) override { return D.WriteKey_Extra(aKey); }
  // The model appends its extra "Name=value" fields to vRow, each closed by a tab, so the row has
  // to be ready for further fields when this is called.
  void UserRowExtra(QString &vRow, TBIOKey *aKey) override { D.WriteAllKeysTFT_Extra(vRow, aKey); }
  const QStringList &CopiedNames() const override { return D.FKeyFiledNames; }
  const QStringList &ComparedNames() const override { return D.FpropArr; }
  // Handed out writable: flags the caller sets are set in the device.
  std::vector<bool> &ChangedFlags() override { return D.FNewPropArr; }

  // --- the sink
  TZKWriteRecord &Record() override { return D.FWrites; }
  QStringList LeftOutOf(const TBIOKey *aKey, bool aDates, bool aWritten, bool aTypeSet) const override {
    return D.LeftOutOf(aKey, aDates, aWritten, aTypeSet);
  }
  void LeaveOut(int KeyID, const QStringList &aWhat, int aStep, int aStepCount) override {
    D.LeaveOut(KeyID, aWhat, aStep, aStepCount);
  }

  // --- the terminal's users (the import)
  bool ReadTerminalUsers(QMap<int, bool> &vAdminByID) override { return D.ReadTerminalUsers(vAdminByID); }
  bool ReadTerminalKeys(bool aTemplates, const TKeySink &aSink) override { return D.ReadTerminalKeys(aTemplates, aSink); }
  bool DeleteKeyOnDevice(int aID, bool aSaveCache, bool aFreeWindows) override {
    return D.DeleteKeyOnDevice(aID, aSaveCache, aFreeWindows);
  }
  bool WriteShedules() override { return D.WriteShedules(); }
  int DeviceStatus(int aInfo) override { return D.DeviceStatus(aInfo); }
  // Watches may nest, and the silence ends with the last of them. Two calls with true and two with
  // false take the counter through 1, 2, 1, 0, and EndSilence runs at the 0. Each true therefore
  // needs exactly one false, on error paths too.
  void WatchSilence(bool aOn) override {
    if (aOn)
      ++D.FSilenceWatches;
    else if (--D.FSilenceWatches == 0)
      D.EndSilence();
  }
  bool Silenced() const override { return D.Silenced(); }
  void SetLastError(int aCode, const QString &aText) override { D.SetLastError(aCode, aText); }

  // --- what a synchronisation with a table of keys checks and writes
  bool CheckCompatibilityKeyAndDevice(TBIOKey *aKey) override { return D.CheckCompatibilityKeyAndDevice(aKey); }
  int GetAlgoVersion() override { return D.GetAlgoVersion(); }
  int GetAdminKeysCount() override { return D.GetAdminKeysCount(); }
  bool WriteAllKeys() override { return D.WriteAllKeys(); }
  QString DefaultWindowsText() const override { return D.DefaultWindowsText(); }

private:
  // A plain reference: the host must not be used after its device is gone.
  TZKDevice &D;
};

// Made at the first call and kept for later ones. TKeysHost is complete only in this source file,
// so the make_shared has to stand here.
TZKKeyWriterHost &TZKDevice::KeysHost() {
  if (!FKeysHost) FKeysHost = std::make_shared<TKeysHost>(*this);
  return *FKeysHost;
}

// KeysHost() is called for its side effect: it fills FKeysHost, which is dereferenced in the next
// step. Its return value will not do, as that is the writer's narrower interface.
TZKKeyImport &TZKDevice::Import() {
  KeysHost();
  if (!FImport) FImport = std::make_shared<TZKKeyImport>(*FKeysHost);
  return *FImport;
}
