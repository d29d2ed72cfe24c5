/*
 * Builds the button parts shared by small windows: the caller places them in its own layout and
 * connects the buttons it gets back.
 */
#include "uDialogButtons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

QToolButton *NewActionButton() {
  auto *b = new QToolButton;
  b->setObjectName(QStringLiteral("btActionPicture"));
  b->setText(QStringLiteral("   Действие"));
  b->setPopupMode(QToolButton::InstantPopup);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return b;
}

QHBoxLayout *SaveCloseRow(QWidget *aLeading, QPushButton *&vSave, QPushButton *&vClose, const QString &aCloseText) {
  auto *row = new QHBoxLayout;
  if (aLeading) row->addWidget(aLeading);
  // The stretch takes the spare width, so the two buttons stay at the right even when aLeading is
  // null.
  row->addStretch(1);
  vSave = new QPushButton(QStringLiteral("Сохранить"));
  vSave->setObjectName(QStringLiteral("btSave"));
  vClose = new QPushButton(aCloseText);
  vClose->setObjectName(QStringLiteral("btClose"));
  row->addWidget(vSave);
  row->addWidget(vClose);
  return row;
}
