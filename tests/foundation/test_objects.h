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

