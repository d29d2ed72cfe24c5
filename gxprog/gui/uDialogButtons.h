#pragma once
// The button rows the utility's small windows share: the drop-down "   Действие" button of the QR
// windows and the "Сохранить" / "Отмена" pair, with the object names the windows' tests find them by.
#include <QString>

class QHBoxLayout;
class QPushButton;
class QToolButton;
class QWidget;

// "   Действие" (btActionPicture): a text-only button whose menu opens on a click.
QToolButton *NewActionButton();
// A row: aLeading (may be null) at the left, then vSave "Сохранить" (btSave) and vClose (btClose,
// captioned aCloseText) at the right.
QHBoxLayout *SaveCloseRow(QWidget *aLeading, QPushButton *&vSave, QPushButton *&vClose,
                          const QString &aCloseText = QStringLiteral("Отмена"));
