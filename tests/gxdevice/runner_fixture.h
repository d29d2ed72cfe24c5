#pragma once
// A device whose runner-called methods answer from memory, as the user interface calls them by
// name: ReadKeys with its overloads, GetUserFoto with its var parameter, and a method that throws.
#include <QThread>

#include <atomic>
#include <stdexcept>

#include "gxdevice_fixture.h"

class TRunnerDevice : public TTestTerminal {
  Q_OBJECT
public:
  Q_INVOKABLE TRunnerDevice() = default;

  TBIOKeyList *ReadKeys() override {
    Called = QStringLiteral("ReadKeys()");
    return KeysCash();
  }
  TBIOKeyList *ReadKeys(bool ReadFingers) override {
    Called = QStringLiteral("ReadKeys(%1)").arg(ReadFingers);
    WorkerThread = QThread::currentThread();
    return KeysCash();
  }
  int GetUserFoto(int KeyID, QString &sFoto) override {
    sFoto = QStringLiteral("photo-of-%1").arg(KeyID);
    return KeyID * 2;
  }
  bool WriteKey(TBIOKey *K) override {
    Called = K ? QStringLiteral("WriteKey(%1)").arg(K->ID()) : QStringLiteral("WriteKey(nil)");
    return K != nullptr;
  }
  void ReadShedules() override {
    if (FailReadShedules) throw std::runtime_error("terminal gone");
    Called = QStringLiteral("ReadShedules");
  }
  Q_INVOKABLE int Sum(int a, qint64 b, double c, const QString &d) { return int(a + b + c) + int(d.size()); }
  Q_INVOKABLE void Slow() {
    while (!Release.load()) QThread::msleep(1);
    Called = QStringLiteral("Slow");
  }

  QString Called;
  QThread *WorkerThread = nullptr;
  bool FailReadShedules = false;
  std::atomic<bool> Release{false};
};
