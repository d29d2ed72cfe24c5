/*
 * Pushes and pops Qt's application-wide stack of override cursors; RestoreAllCursors pops until
 * overrideCursor() returns null.
 */
#include "uWaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

TWaitCursor::TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

TWaitCursor::~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }

void RestoreAllCursors() {
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}
