#pragma once
// The GUI rule engine: keeps a form's controls in step with the objects the form shows, without
// per-control code. A rule writes property P of a control from a test on property N of an object
// (a device, a key, another control, or whatever a named slot links to). When the form says that
// an object changed, or that a slot now links another object, the engine evaluates the rules that
// test it, writes the results, follows the cascades (a written control property is itself tested
// by further rules) and lays the affected containers out again: containers whose children are all
// hidden are hidden, panels shrink to their design size less their hidden children, and children
// go back to their design positions.
//
// Properties by name: devices and keys publish theirs as Q_PROPERTY (found without regard to
// case); controls answer for their Qt properties and for the pseudo-properties "Visible",
// "Enabled", "Checked", "Tag", "Max", "Min", "Caption", "TabVisible" and "TabEnabled" (a page of a
// tab widget). "Visible" is a control's own flag (shown when its parents are), as the design has it.
// A control's alignment in its parent is its dynamic property "Align" ("alTop", "alBottom",
// "alLeft", "alRight", "alClient", "alCustom"; none when absent).
//
// The design sizes and positions are taken from the form when the engine is made (every named
// widget's size and its children's positions), before any rule has run.
//
// Ownership: the engine owns its records, its rules (a rule shared by several controls is freed
// once) and its slots; it owns none of the objects the slots link to or the rules test.
// GUI thread only.
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QWidget;

// Properties by name, on devices, keys and controls alike.
namespace GUIProps {
bool Has(const QObject *aObject, const QString &aName);
QVariant Get(const QObject *aObject, const QString &aName);
// False when the object has no such property (nothing written).
bool Set(QObject *aObject, const QString &aName, const QVariant &aValue);
// -1, 0, 1; Booleans and numbers by value, anything else as text.
int Compare(const QVariant &a, const QVariant &b);
} // namespace GUIProps

using TGXGUINotifyEvent = std::function<void(QObject *Sender)>;

class TGXGUITrigger {
public:
  TGXGUITrigger(const QString &PropName, quint8 Action, QObject *TrigObj);
  TGXGUITrigger(const QString &PropName, quint8 Action, QObject *TrigObj, const QVariant &Condition,
                TGXGUINotifyEvent Event = {});
  ~TGXGUITrigger();

  std::unique_ptr<TGXGUITrigger> Clone() const;
  std::unique_ptr<TGXGUITrigger> Clone(const QVariant &Condition) const;
  std::unique_ptr<TGXGUITrigger> Clone(TGXGUINotifyEvent Event) const;
  std::unique_ptr<TGXGUITrigger> Clone(const QVariant &Condition, TGXGUINotifyEvent Event) const;

  quint8 FAct;
  QString FProp;
  QObject *FTrig;
  QVariant FCond;
  TGXGUINotifyEvent FEvnt;
};

// A named slot: rules bound to it test whatever it links to.
class TGXGUITriggerObject : public QObject {
  Q_OBJECT
public:
  explicit TGXGUITriggerObject(QObject *aLink = nullptr) : FLink(aLink) {}
  QObject *Link() const { return FLink; }
  void Change(QObject *aLink) { FLink = aLink; }

private:
  QObject *FLink;
};

// A control's design: its size and its children's positions, in child order.
struct TGXGUITemplate {
  QSize Size;
  std::vector<QPoint> ChildPos;
};

class TGXGUIObject {
public:
  TGXGUIObject(QWidget *aOrigin, const TGXGUITemplate *aTemplate, bool AAutoSize = false, bool AAutoClient = false,
               bool AAutoVisible = false, bool AAutoOrder = false);
  void SetAuto(bool AAutoSize, bool AAutoClient);
  void SetAuto(bool AAutoSize, bool AAutoClient, bool AAutoVisible);
  void SetAuto(bool AAutoSize, bool AAutoClient, bool AAutoVisible, bool AAutoOrder);

  bool FAutoSize, FAutoClient, FAutoVisible, FAutoOrder;
  const TGXGUITemplate *FTemplate;
  QPointer<QWidget> FOrigin;
  // Rules by the tested property name (not owned: the engine owns every rule).
  std::map<QString, TGXGUITrigger *> FTriggers;
};

class TGXGUIControl {
public:
  // aForm: the form whose named widgets the rules write; its design is taken now.
  explicit TGXGUIControl(QWidget *aForm);
  ~TGXGUIControl();
  TGXGUIControl(const TGXGUIControl &) = delete;
  TGXGUIControl &operator=(const TGXGUIControl &) = delete;

  TGXGUIObject *AddControl(QWidget *Control, bool AutoSize = false, bool AutoClient = false, bool AutoVisible = false,
                           bool AutoOrder = false);
  TGXGUIObject *GetControl(QObject *Control) const;
  TGXGUITriggerObject *SetTriggerObject(const QString &Name, QObject *O);
  TGXGUITriggerObject *GetTriggerObject(const QString &Name) const;
  // The engine takes the rule (the same rule may be given for several controls, and in several
  // calls); nothing is evaluated.
  void SetTrigger(const QString &TriggerPropName, const QList<QWidget *> &Controls, TGXGUITrigger *Trigger);
  void SetTrigger(const QString &TriggerPropName, const QList<QWidget *> &Controls,
                  std::unique_ptr<TGXGUITrigger> Trigger);
  void ExecTrigger(QObject *O, const QString &TrigName);
  // Every published property name of O, in alphabetical order.
  void ExecTriggers(QObject *O);
  bool Change(QObject *O, const QString &Prop, const QVariant &Value);
  bool Check(QObject *O, const QString &Prop);
  bool ChangeTriggerObject(const QString &Name, QObject *O);

  void AutoSize(QWidget *C);
  void AutoClient(QWidget *C);
  void AutoOrder(QWidget *C);
  void AutoVisible(QWidget *C);

  const TGXGUITemplate *Template(const QString &aName) const;
  // The rules the engine owns: a rule given for several controls, or in several calls, is one.
  int RuleCount() const { return int(FRules.size()); }
  // The tested property names the rules are registered under, in order.
  QStringList TriggerNames() const;

private:
  void ApplyTrigger(QObject *O, QWidget *C, TGXGUITrigger *R, const QString &N);
  bool Applies(const TGXGUITrigger *R, const QObject *O) const;
  TGXGUIObject *Record(QWidget *C);
  TGXGUITrigger *Own(TGXGUITrigger *R);

  QWidget *FRootControl;
  std::map<QString, TGXGUITemplate> FTemplates;
  // Records in registration order, and by control.
  std::vector<std::unique_ptr<TGXGUIObject>> FRecords;
  std::map<const QObject *, TGXGUIObject *> FObjects;
  // For each tested property name, the records with a rule on it, in registration order.
  std::map<QString, std::vector<TGXGUIObject *>> FTriggers;
  std::map<QString, std::unique_ptr<TGXGUITriggerObject>> FTrigObjs;
  std::vector<std::unique_ptr<TGXGUITrigger>> FRules;
};
