#pragma once
// The biometric protection of the newer face terminals, a group of the system tab: body temperature,
// mask, special QR code, alcohol check and the external-controller link. Each group is a set of
// parameter controls that is read from the terminal, edited, and written back with only the values
// the user changed; the values last read or written are remembered to tell which ones those are.
#include <QGroupBox>
#include <QHash>

#include <map>

#include "uParamControls.h"

class QLabel;
class QPushButton;
class TCheckBox;
class TDeviceTabHost;
struct TDeviceCapabilities;

class TBioTab : public QGroupBox {
  Q_OBJECT
public:
  // aTab: the page's tab that shows the group.
  TBioTab(TDeviceTabHost &aHost, QWidget *aTab, QWidget *aParent = nullptr);

  // Another device: every value cleared, nothing usable or changed until a read.
  void Clear();
  // The groups the model has shown, the others hidden.
  void ShowCapabilities(const TDeviceCapabilities &aCaps);
  // Whether any of the groups shows (the model has its capability).
  bool AnyGroupShown() const;
  // The controls of a group, and whether they hold what was last read or written.
  QList<QWidget *> ParamControls(int aTag) const { return FParams.Controls(aTag); }
  bool ValuesUnchanged(const QList<QWidget *> &aControls) const;
  // A control shown from the option text the terminal keeps, and its value as such a text; the
  // latter throws TParamRangeError for a value out of its bounds.
  void SetControlParam(QWidget *aControl, const QString &aText) { FParams.SetValue(aControl, aText); }
  QString ControlParamText(QWidget *aControl);

private:
  void BuildGroups();
  QWidget *BuildButtons();
  bool SystemTabShown() const;
  void btnReadBioProtectionClick();
  void miTemperatureClick(int aTag);
  void btnWriteBioProtectionClick();
  // Throws TParamRangeError for a value out of its bounds; nothing of the group is written then.
  void WriteParamGroup(int aTag);
  void RememberValues(const QList<QWidget *> &aControls, bool aClear);
  void UpdateBioProtectionState(const QList<int> &aTags);
  // A control of the groups was changed by the user: its group's state and its highlight.
  void BioControlChanged(QWidget *aControl);

  TDeviceTabHost &FHost;
  QWidget *FTab;
  TParamControls FParams;
  // The groups by their tags.
  std::map<int, QGroupBox *> FGroups;
  QPushButton *btnWriteBioProtection = nullptr;
  // Temperature.
  TCheckBox *chbTemperatureScreening = nullptr;
  QLabel *lbHighTemperatureThresholdValue = nullptr;
  QWidget *edtHighTemperatureThresholdValue = nullptr;
  TCheckBox *chbTemperatureOverThresholdAccessDenided = nullptr;
  TCheckBox *chbEnableShowTemp = nullptr;
  QLabel *lbIRTempDetectDistance = nullptr;
  QWidget *cmbIRTempDetectDistance = nullptr;
  // Mask.
  TCheckBox *chbCheckMask = nullptr;
  TCheckBox *chbDenyAccessWithoutMask = nullptr;
  TCheckBox *chbEnableUnregisterPass = nullptr;
  // Special QR code.
  TCheckBox *chbCheckSpecQR = nullptr;
  TCheckBox *chbDenyAccessWithoutSpecQR = nullptr;
  // Alcohol.
  TCheckBox *chbAlcoholCheckFunOn = nullptr;
  TCheckBox *chbAllowDrunkPass = nullptr;
  QLabel *lbAlcoholCheckThreshold = nullptr;
  QWidget *edtAlcoholCheckThreshold = nullptr;
  QLabel *lbAlcoholWaitTime = nullptr;
  QWidget *edtAlcoholWaitTime = nullptr;
  // The external controller.
  TCheckBox *chbWiegandCodeFunOn = nullptr;
  QLabel *lbWiegandCodeThreshold = nullptr;
  QWidget *edtWiegandCodeThreshold = nullptr;
  // The values as last read from or written to the terminal, by control name.
  QHash<QString, QString> FPendingValues;
};
