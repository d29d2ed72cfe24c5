#pragma once
// The plain boxes the key editor's parts show, through the one dialog seam (TqvkDialogs), so that
// every part words and answers them alike.
#include <QString>

#include "qvkDialogs.h"

class QWidget;

// A box with OK only, of aType.
void Tell(QWidget *aParent, const QString &aCaption, const QString &aText, TqvkDialogRequest::TType aType);
// A warning without a caption, OK only.
void Say(QWidget *aParent, const QString &aText);
