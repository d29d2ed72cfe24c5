/*
 * Passes each box to TqvkDialogs::Message; Say goes through Tell with a fixed warning type.
 */
#include "uBoxes.h"

void Tell(QWidget *aParent, const QString &aCaption, const QString &aText, TqvkDialogRequest::TType aType) {
  TqvkDialogs::Message(aParent, aCaption, aText, aType, false);
}

void Say(QWidget *aParent, const QString &aText) { Tell(aParent, QString(), aText, TqvkDialogRequest::mtWarning); }
