/*
 * Makes three labels, hands them to the main window's status bar and from then on only rewrites
 * their texts: the third as the device changes, the first when its blank is switched.
 */
#include "uStatusPanels.h"

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "BIOClassesUnt.h"

TStatusPanels::TStatusPanels(QMainWindow &aWindow) : QObject(&aWindow) {
  for (int i = 0; i < 3; ++i) {
    FPanels[i] = new QLabel(&aWindow);
    FPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
  }
  FPanels[0]->setText(QStringLiteral(" GXProg (Gatrix)"));
  FPanels[1]->setText(QStringLiteral("Режим работы"));
  ShowNoDevice();
  QStatusBar *bar = aWindow.statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  bar->addWidget(FPanels[0]);
  bar->addWidget(FPanels[1]);
  // Stretch 1 gives this panel the width the other two leave.
  bar->addWidget(FPanels[2], 1);
}

void TStatusPanels::ShowDevice(TBIODevice *aDevice) {
  FPanels[2]->setText(QStringLiteral(" Текущий прибор: ") + aDevice->ShortTypeName().trimmed() + QStringLiteral(" [ID: ") +
                      QString::number(aDevice->ID()) + QStringLiteral("; IP: ") + aDevice->IPAddr() + QStringLiteral("]"));
}

void TStatusPanels::ShowNoDevice() { FPanels[2]->setText(QStringLiteral(" Текущий прибор: нет подключения")); }

// Works on the label's own text, so a second call undoes the first: "(Gatrix)" gains a blank at
// its end, then loses it. Without a ")" nothing changes.
void TStatusPanels::ToggleBlank() {
  QString t = FPanels[0]->text();
  const int p = int(t.indexOf(QLatin1Char(')')));
  if (p < 0) return;
  if (t.mid(p + 1, 1) == QLatin1String(" "))
    t.remove(p + 1, 1);
  else
    t.insert(p + 1, QLatin1Char(' '));
  FPanels[0]->setText(t);
}
