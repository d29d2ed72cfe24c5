#pragma once
// The service tab of the device page: the terminal's administrator, the standard time windows, the
// reset, and the firmware update behind the service password.
#include <QWidget>

#include <functional>

#include "BIOClassesUnt.h"
#include "uDeviceTabHost.h"


class QGroupBox;
class QLineEdit;
class QPushButton;

class TServiceTab : public TDeviceTab {
  Q_OBJECT
public:
  explicit TServiceTab(TDeviceTabHost &aHost, QWidget *aParent = nullptr);

  // The reset emptied the key cache: the access tab lists it again.
  std::function<void()> OnKeysChanged;

  // A connection begins: the wrong passwords are forgotten, the firmware group hides.
  void ForgetWrongPasswords() { FWrongPasswords = 0; }
  void HideFirmwareGroup();
  // The tab came to the front.
  void Entered();
  // Ctrl+Shift+Insert with the tab in front: shows or hides the firmware group; false when the
  // device's model updates no firmware.
  bool ToggleFirmwareGroup();

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void BuildTab();
  void btAdminClick();
  void btAdminChangePassClick();
  void btStandardTimesClick();
  void btnResetDeviceClick();
  void btUpdateFirmwareClick();

  QLineEdit *edAdminPass = nullptr;
  QPushButton *btAdminChangePass = nullptr;
  QPushButton *btStandardTimes = nullptr;
  QPushButton *btnResetDevice = nullptr;
  QGroupBox *gbUpdateFirmware = nullptr;
  // Wrong service passwords since the connection; the third ends the program.
  int FWrongPasswords = 0;
};
