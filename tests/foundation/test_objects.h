#pragma once
// Small published classes the foundation tests persist, translate and put on list lines.
#include <memory>

#include "qvkobject.h"
#include "qvkstrings.h"

// A line object with one published text.
class TTestLineObject : public TqvkObject {
  Q_OBJECT
  Q_PROPERTY(QString Name READ Name WRITE SetName)
public:
  using TqvkObject::TqvkObject;
  QString Name() const { return FName; }
  void SetName(const QString &Value) { FName = Value; }

private:
  QString FName;
};

// A list that makes such objects for the lines it reads.
class TTestObjectStrings : public TqvkStrings {
  Q_OBJECT
public:
  TTestObjectStrings() { SetOwnsObjects(true); }
  std::unique_ptr<QObject> ObjectCreator() const override {
    return std::make_unique<TTestLineObject>();
  }
};


// A control-like object with the texts the translation walks over.
class TTestControl : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QString Fixed READ Fixed)
  Q_PROPERTY(int Tag READ Tag WRITE SetTag)
  Q_PROPERTY(QChar Accel READ Accel WRITE SetAccel)
public:
  explicit TTestControl(QObject *aParent = nullptr, const QString &aCaption = QString(),
                        const QString &aHint = QString())
      : QObject(aParent), FCaption(aCaption), FHint(aHint) {}
  QString Caption() const { return FCaption; }
  void SetCaption(const QString &Value) { FCaption = Value; }
  QString Hint() const { return FHint; }
  void SetHint(const QString &Value) { FHint = Value; }
  QString Fixed() const { return QStringLiteral("Неизменный"); }
  int Tag() const { return FTag; }
  void SetTag(int Value) { FTag = Value; }
  QChar Accel() const { return FAccel; }
  void SetAccel(QChar Value) { FAccel = Value; }

private:
  QString FCaption;
  QString FHint;
  int FTag = 0;
  QChar FAccel;
};
