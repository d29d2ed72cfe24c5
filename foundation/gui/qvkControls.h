#pragma once
// Standard controls that publish their texts as the properties "Caption" and "Hint", the names
// the translation dictionaries look for: what a control shows (label text, button text, group
// title, tab title, menu item text) is its Caption, its tool tip is its Hint. A message text kept
// on a hidden label is translated with everything else.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

class TqvkLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
  explicit TqvkLabel(const QString &aCaption = QString(), QWidget *aParent = nullptr, const QString &aHint = QString());
  QString Caption() const { return text(); }
  void SetCaption(const QString &Value) { setText(Value); }
  QString Hint() const { return toolTip(); }
  void SetHint(const QString &Value) { setToolTip(Value); }
};

class TqvkButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
  explicit TqvkButton(const QString &aCaption = QString(), QWidget *aParent = nullptr);
  QString Caption() const { return text(); }
  void SetCaption(const QString &Value) { setText(Value); }
  QString Hint() const { return toolTip(); }
  void SetHint(const QString &Value) { setToolTip(Value); }
};

// A small picture button of a tool bar: its text is its hint.
class TqvkSpeedButton : public QToolButton {
  Q_OBJECT
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
  explicit TqvkSpeedButton(QWidget *aParent = nullptr);
  QString Hint() const { return toolTip(); }
  void SetHint(const QString &Value) { setToolTip(Value); }
};

class TqvkCheckBox : public QCheckBox {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
  explicit TqvkCheckBox(const QString &aCaption = QString(), QWidget *aParent = nullptr);
  QString Caption() const { return text(); }
  void SetCaption(const QString &Value) { setText(Value); }
  QString Hint() const { return toolTip(); }
  void SetHint(const QString &Value) { setToolTip(Value); }
  int Tag = 0;
};

class TqvkGroupBox : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
  explicit TqvkGroupBox(const QString &aCaption = QString(), QWidget *aParent = nullptr);
  QString Caption() const { return title(); }
  void SetCaption(const QString &Value) { setTitle(Value); }
  QString Hint() const { return toolTip(); }
  void SetHint(const QString &Value) { setToolTip(Value); }
};

// One page of a tab control: its Caption is the tab's title.
class TqvkTabSheet : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
  explicit TqvkTabSheet(const QString &aCaption = QString(), QWidget *aParent = nullptr);
  QString Caption() const { return FCaption; }
  void SetCaption(const QString &Value);
  QString Hint() const { return FHint; }
  void SetHint(const QString &Value);
  // Shows or hides the tab (the page stays in the control).
  void SetTabVisible(bool Value);
  bool TabVisible() const;

private:
  // The tab control this page is in, and the page's index there; none / -1 outside one.
  int TabIndex(class QTabWidget **vTabs) const;
  QString FCaption;
  QString FHint;
};

// A menu item.
class TqvkAction : public QAction {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
  explicit TqvkAction(const QString &aCaption = QString(), QObject *aParent = nullptr);
  QString Caption() const { return text(); }
  void SetCaption(const QString &Value) { setText(Value); }
  QString Hint() const { return toolTip() == text() ? QString() : toolTip(); }
  void SetHint(const QString &Value) { setToolTip(Value); }
};

// Enables or disables a control and every control inside it, at any depth.
void qvkSetTreeEnabled(QWidget *aControl, bool aEnabled);
