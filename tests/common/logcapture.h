#pragma once
// The program's log lines while a test watches them.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <mutex>

namespace testlog {

// The program's log lines (qInfo and the rest) while it lives, passed on to the handler before it.
class TLogCapture {
public:
  TLogCapture() {
    Instance() = this;
    FPrevious = qInstallMessageHandler(&TLogCapture::Handle);
  }
  ~TLogCapture() {
    qInstallMessageHandler(FPrevious);
    Instance() = nullptr;
  }
  QStringList Lines() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }
  bool Any(const QString &aPart) const {
    const QStringList lines = Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(aPart); });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.clear();
  }

private:
  static TLogCapture *&Instance() {
    static TLogCapture *instance = nullptr;
    return instance;
  }
  static void Handle(QtMsgType aType, const QMessageLogContext &aContext, const QString &aText) {
    if (TLogCapture *c = Instance()) {
      {
        std::lock_guard<std::mutex> lock(c->FLock);
        c->FLines << aText;
      }
      if (c->FPrevious) c->FPrevious(aType, aContext, aText);
    }
  }

  mutable std::mutex FLock;
  QStringList FLines;
  QtMessageHandler FPrevious = nullptr;
};

} // namespace testlog
