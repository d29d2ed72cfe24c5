#include "uWindowSeam.h"

#include <QDialog>
#include <QEventLoop>
#include <QPointer>

#include "qvkDialogs.h"

namespace {

// Set by tests only, on the window thread.
TWindowHandler gHandler;

} // namespace

void TWindowSeam::SetHandler(TWindowHandler aHandler) { gHandler = std::move(aHandler); }

bool TWindowSeam::HasHandler() { return bool(gHandler); }

int TWindowSeam::Exec(QDialog &aWindow) {
  if (!gHandler) return TqvkDialogs::Exec(aWindow);
  // The window comes up modal as exec() brings it, its showing (and whatever it loads then) done
  // before the handler plays the person; one the handler leaves open runs on until it closes.
  const TWindowHandler handler = gHandler;
  const QPointer<QDialog> window(&aWindow);
  const bool wasModal = aWindow.testAttribute(Qt::WA_ShowModal);
  aWindow.setAttribute(Qt::WA_ShowModal, true);
  aWindow.setResult(0);
  aWindow.show();
  handler(aWindow);
  if (window && window->isVisible()) {
    QEventLoop loop;
    QObject::connect(window.data(), &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
  }
  if (!window) return QDialog::Rejected;
  window->setAttribute(Qt::WA_ShowModal, wasModal);
  return window->result();
}
