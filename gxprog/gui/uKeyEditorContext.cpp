#include "uKeyEditorContext.h"

#include <QThread>
#include <QToolButton>

#include "BIOClassesUnt.h"

bool TKeyEditorContext::IsTypeOf(int aCode, int aBits) const {
  if (!CurrentDevice || aCode < 0 || aCode > 255) return false;
  for (int bit = 1; bit <= 32; bit <<= 1)
    if ((aBits & bit) && CurrentDevice->IdentType()->toSetOf(quint8(bit)).test(size_t(aCode))) return true;
  return false;
}

qint64 KeyNumberOf(const QString &aText, qint64 aDefault) {
  bool ok = false;
  const qint64 v = aText.trimmed().toLongLong(&ok);
  return ok ? v : aDefault;
}

void FitMenuButton(QToolButton *aButton) {
  aButton->setMinimumWidth(0);
  aButton->setMinimumWidth(aButton->sizeHint().width() + (aButton->menu() ? 18 : 0));
}

void InWindowThread(QObject *aWindow, const std::function<void()> &aWork) {
  if (!aWindow) return;
  if (QThread::currentThread() == aWindow->thread()) {
    aWork();
    return;
  }
  const QPointer<QObject> window(aWindow);
  QMetaObject::invokeMethod(aWindow, [window, aWork] {
    if (window) aWork();
  }, Qt::QueuedConnection);
}

QString CannotAbortText() {
  return QStringLiteral("Невозможно прервать операцию, воспользуйтесь меню прибора или повторите попытку позднее!");
}
