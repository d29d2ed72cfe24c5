#pragma once
// The parameter controls of the system tab and of its biometric protection: each names the terminal
// option it shows in the JSON hint of its tool tip (TParamAttribute) and carries the tag of its
// group; a group is read in one exchange, and each control has a menu that reads or writes its one
// option.
#include <QHash>
#include <QList>
#include <QString>

class QLabel;
class QWidget;
class TDeviceTabHost;

class TParamControls {
public:
  // The general system options, and the groups of the biometric protection.
  enum TTag { tgGeneral = 665, tgMask = 667, tgTemperature = 668, tgSpecialQR = 669, tgAlcohol = 670, tgWiegand = 671 };

  // The controls are aRoot's children.
  TParamControls(TDeviceTabHost &aHost, QWidget *aRoot);

  // The controls of a tag (those whose hint names an option), in the page's order.
  QList<QWidget *> Controls(int aTag) const;
  // A control shown from the option text the terminal keeps; empty clears it.
  static void SetValue(QWidget *aControl, const QString &aText);
  // The options of a tag read in one exchange and shown, not marked as changed.
  void ReadGroup(int aTag);
  // aLabel is the caption of aControl (both aRoot's children).
  void SetLabel(const QWidget *aControl, QLabel *aLabel) { FLabels.insert(aControl, aLabel); }
  // The caption of a control (a check box itself, else its label, where it has one) marked as
  // changed or not.
  void PaintChanged(QWidget *aControl, bool aChanged) const;

  // The menu "Считать" / "Записать" of one control: both while the control is usable, "Записать"
  // not for a read-only parameter; the control's one option read or written.
  void AttachMenu(QWidget *aControl);
  void MenuState(QWidget *aControl, bool &vRead, bool &vWrite) const;
  void ReadOne(QWidget *aControl);
  void WriteOne(QWidget *aControl);
  // One option written; a write the terminal did not take is told.
  bool WriteOptionReported(const QString &aName, const QString &aValue);

private:
  TDeviceTabHost &FHost;
  QWidget *FRoot;
  QHash<const QWidget *, QLabel *> FLabels;
};
