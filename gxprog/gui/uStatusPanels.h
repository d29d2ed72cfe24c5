#pragma once
// The main window's status bar: the program's name (" GXProg (Gatrix)", where the hidden word's
// edit moves a blank in and out), the mode and the current device ("StatusPanel0".."StatusPanel2").
#include <QObject>

class QLabel;
class QMainWindow;
class TBIODevice;

class TStatusPanels : public QObject {
  Q_OBJECT
public:
  explicit TStatusPanels(QMainWindow &aWindow);

  // 0..2; none outside.
  QLabel *Panel(int aIndex) const { return aIndex >= 0 && aIndex < 3 ? FPanels[aIndex] : nullptr; }
  // The connected current device: its type, ID and address.
  void ShowDevice(TBIODevice *aDevice);
  void ShowNoDevice();
  // Adds or removes the blank after the first ")" of the program's name.
  void ToggleBlank();

private:
  QLabel *FPanels[3] = {nullptr, nullptr, nullptr};
};
