/*
 * Turns two edits placed at negative coordinates into callbacks: text typed into the first is
 * compared with the word, and the event filter reports its focus changes and clicks.
 */
#include "uHiddenWord.h"

#include <QEvent>
#include <QLineEdit>

THiddenWord::THiddenWord(QWidget *aArea, QObject *aParent) : QObject(aParent) {
  FEasterEgg = new QLineEdit(aArea);
  FEasterEgg->setObjectName(QStringLiteral("edEasterEgg"));
  FEasterEgg->setGeometry(-500, -500, 80, 20);
  FEggFocus = new QLineEdit(aArea);
  FEggFocus->setObjectName(QStringLiteral("edEggFocus"));
  FEggFocus->setGeometry(-500, -460, 80, 20);
  connect(FEasterEgg, &QLineEdit::textChanged, this, &THiddenWord::TextChanged);
  FEasterEgg->installEventFilter(this);
  FEggFocus->installEventFilter(this);
}

void THiddenWord::TextChanged(const QString &aText) {
  if (aText.toLower() != QLatin1String("wobum")) return;
  if (OnWord) OnWord();
  // Clearing emits textChanged again; that nested call returns at the comparison, since empty text
  // is not the word.
  FEasterEgg->clear();
  FEggFocus->setFocus();
}

bool THiddenWord::eventFilter(QObject *aWatched, QEvent *aEvent) {
  // Cleared on the key's release, when its character is already in the edit.
  if (aEvent->type() == QEvent::KeyRelease && aWatched == FEggFocus) {
    FEggFocus->clear();
  } else if (aWatched == FEasterEgg && (aEvent->type() == QEvent::FocusIn || aEvent->type() == QEvent::FocusOut ||
                                        aEvent->type() == QEvent::MouseButtonPress)) {
    if (OnTouched) OnTouched();
  }
  return QObject::eventFilter(aWatched, aEvent);
}
