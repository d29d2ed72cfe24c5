#pragma once
// Shared pieces of the device library's tests: a temporary folder that is also the current
// directory (the device log writes under it), and a terminal class that stands where the ZKTeco
// driver will: it makes TZKKey2 keys, and records (or refuses on request) the terminal writes of an
// access-configuration import.
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "BIOClassesUnt.h"
#include "ZKTecoDeviceUnt_Keys.h"

// Week masks of a time window: open all day every day, and never open.
inline const QString Always = QStringLiteral("00002359000023590000235900002359000023590000235900002359");
inline const QString Deny(56, QLatin1Char('0'));

class TTempDir {
public:
  TTempDir() { EXPECT_TRUE(FDir.isValid()); }
  QString Path() const { return FDir.path(); }
  QString File(const QString &aName) const { return FDir.filePath(aName); }

private:
  QTemporaryDir FDir;
};

// Makes the temporary folder the current directory for its lifetime.
class TCurrentDir {
public:
  explicit TCurrentDir(const QString &aPath) : FPrevious(QDir::currentPath()) { QDir::setCurrent(aPath); }
  ~TCurrentDir() { QDir::setCurrent(FPrevious); }

private:
  QString FPrevious;
};

class TTestTerminal : public TBIODevice {
  Q_OBJECT
public:
  Q_INVOKABLE TTestTerminal() = default;
  explicit TTestTerminal(TTransportProtocol aProtocol) : TBIODevice(aProtocol) {}

  QString GetTypeName() const override { return TypeNameText; }
  std::unique_ptr<TBIOKey> CreateNewKey() override { return std::make_unique<TZKKey2>(); }

  bool ClearDevice() override {
    Calls << QStringLiteral("ClearDevice");
    return !FailOn.contains(QStringLiteral("ClearDevice"));
  }
  bool WriteAllKeys() override {
    Calls << QStringLiteral("WriteAllKeys:%1").arg(KeysCash()->Count());
    return !FailOn.contains(QStringLiteral("WriteAllKeys"));
  }
  bool WriteShedules() override {
    Calls << QStringLiteral("WriteShedules");
    return !FailOn.contains(QStringLiteral("WriteShedules"));
  }
  bool RefreshConnect() override {
    Calls << QStringLiteral("RefreshConnect");
    return true;
  }

  QString TypeNameText = QStringLiteral("VeskGX F18");
  QStringList Calls;
  QStringList FailOn;
};
