#pragma once
// The service tab of the device page: the terminal's administrator, the standard time windows, the
// reset, and the firmware update behind the service password.
#include <QWidget>

#include <functional>

#include "BIOClassesUnt.h"

class TDeviceTabHost;

class TServiceTab : public QWidget {
  Q_OBJECT
public:
  explicit TServiceTab(TDeviceTabHost &aHost, QWidget *aParent = nullptr);

  // The reset emptied the key cache: the access tab lists it again.
  std::function<void()> OnKeysChanged;

  // A connection begins: the firmware group hides and the wrong passwords are forgotten.
  void Connecting();
  // The tab came to the front.
  void Entered();
  // Ctrl+Shift+Insert with the tab in front: shows or hides the firmware group; false when the
  // device's model updates no firmware.
  bool ToggleFirmwareGroup();

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void BuildTab();
  const TBIODeviceRef &Device() const;
  bool OnDevice(const QString &aText, const std::function<void(TBIODevice &)> &aWork);
  bool Ask(const QString &aCaption, const QString &aText, int aType, bool aYesNo);
  void Say(const QString &aCaption, const QString &aText, int aType);
  template <class T> T *Control(const char *aName) const { return findChild<T *>(QString::fromLatin1(aName)); }
  void btAdminClick();
  void btAdminChangePassClick();
  void btStandardTimesClick();
  void btnResetDeviceClick();
  void btUpdateFirmwareClick();

  TDeviceTabHost &FHost;
  // Wrong service passwords since the connection; the third ends the program.
  int FWrongPasswords = 0;
};
