#pragma once
// The system tab of the device page: the terminal's raw options shown by parameter controls, the
// free parameter editor, blocking, the external relay's mode, restarting, and the biometric
// protection of the face terminals (TBioTab).
#include <QWidget>

#include <array>

#include "uParamControls.h"
#include "uDeviceTabHost.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class TBioTab;

class TSystemTab : public TDeviceTab {
  Q_OBJECT
public:
  explicit TSystemTab(TDeviceTabHost &aHost, QWidget *aParent = nullptr);

  TBioTab *Bio() const { return FBio; }
  // The tab came to the front: the biometric protection shows when one of its groups does.
  void Entered();
  // Also the biometric protection's groups.
  void ShowCapabilities(const TDeviceCapabilities &aCaps) override;
  // What a parameter's own menu does (the menu itself is modal): whether it offers "Считать" and
  // "Записать", and each of them.
  void ParamMenuState(QWidget *aControl, bool &vRead, bool &vWrite) const;
  void ReadControlParam(QWidget *aControl);
  void WriteControlParam(QWidget *aControl);
  // The parameter editor's name and value go (another terminal is bound).
  void ClearParamEditor();

private:
  void BuildTab();
  void BuildParamRows();
  void BuildParamEditor(QWidget *aSystemGroup);
  bool SystemTabShown() const;
  void SetTesmarOptions(bool aOn);
  void btDisable2Click();
  void btEnable2Click();

  TParamControls FParams;
  TBioTab *FBio = nullptr;
  // Interfaces, Ethernet, system and the external relay ("Безопасность").
  std::array<QGroupBox *, 4> FGroups{};
  QLineEdit *edParamName = nullptr;
  QLineEdit *edParamValue = nullptr;
  QPushButton *btnWriteParam = nullptr;
  QPushButton *btnReadParam = nullptr;
  QPushButton *btDisable = nullptr;
  QPushButton *btEnable = nullptr;
};
