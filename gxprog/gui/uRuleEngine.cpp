#include "uRuleEngine.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QMetaProperty>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>

#include "uPropertyAccess.h"

// ================================================================================================
// Properties by name

namespace {

QWidget *AsControl(const QObject *aObject) {
  return aObject && aObject->isWidgetType() ? static_cast<QWidget *>(const_cast<QObject *>(aObject)) : nullptr;
}

// The tab widget whose page aPage is, and the page's index there.
QTabWidget *TabOf(const QWidget *aPage, int &vIndex) {
  for (QWidget *p = aPage ? aPage->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto *tabs = qobject_cast<QTabWidget *>(p)) {
      vIndex = tabs->indexOf(const_cast<QWidget *>(aPage));
      return vIndex >= 0 ? tabs : nullptr;
    }
  return nullptr;
}

// A Qt property of the object of that name, without regard to case.
QMetaProperty QtProperty(const QObject *aObject, const QString &aName) {
  const QMetaObject *mo = aObject->metaObject();
  for (int i = 0; i < mo->propertyCount(); ++i)
    if (aName.compare(QLatin1String(mo->property(i).name()), Qt::CaseInsensitive) == 0) return mo->property(i);
  return {};
}

enum class TPseudo { None, Visible, Enabled, Checked, Tag, Max, Min, Caption, TabVisible, TabEnabled };

TPseudo PseudoOf(const QString &aName) {
  static const std::pair<const char *, TPseudo> names[] = {
      {"Visible", TPseudo::Visible}, {"Enabled", TPseudo::Enabled}, {"Checked", TPseudo::Checked},
      {"Tag", TPseudo::Tag},         {"Max", TPseudo::Max},         {"Min", TPseudo::Min},
      {"Caption", TPseudo::Caption}, {"TabVisible", TPseudo::TabVisible}, {"TabEnabled", TPseudo::TabEnabled}};
  for (const auto &n : names)
    if (aName.compare(QLatin1String(n.first), Qt::CaseInsensitive) == 0) return n.second;
  return TPseudo::None;
}

const char *CaptionProperty(const QObject *aControl) {
  if (qobject_cast<const QGroupBox *>(aControl)) return "title";
  return "text";
}

} // namespace

namespace GUIProps {

bool Has(const QObject *aObject, const QString &aName) {
  if (!aObject || aName.isEmpty()) return false;
  QWidget *w = AsControl(aObject);
  if (!w) return IsPublishedProperty(aObject, aName) || aObject->property(aName.toUtf8().constData()).isValid();
  int index = -1;
  switch (PseudoOf(aName)) {
  case TPseudo::Visible:
  case TPseudo::Enabled:
  case TPseudo::Tag: return true;
  case TPseudo::Checked: return qobject_cast<QAbstractButton *>(w) || qobject_cast<QGroupBox *>(w);
  case TPseudo::Max: return QtProperty(w, QStringLiteral("maximum")).isValid();
  case TPseudo::Min: return QtProperty(w, QStringLiteral("minimum")).isValid();
  case TPseudo::Caption: return QtProperty(w, QLatin1String(CaptionProperty(w))).isValid();
  case TPseudo::TabVisible:
  case TPseudo::TabEnabled: return TabOf(w, index) != nullptr;
  case TPseudo::None: break;
  }
  return QtProperty(w, aName).isValid() || w->property(aName.toUtf8().constData()).isValid();
}

QVariant Get(const QObject *aObject, const QString &aName) {
  if (!Has(aObject, aName)) return QVariant();
  QWidget *w = AsControl(aObject);
  if (!w) {
    const QVariant v = GetPropValueSafe(aObject, aName);
    return v.isValid() ? v : aObject->property(aName.toUtf8().constData());
  }
  int index = -1;
  switch (PseudoOf(aName)) {
  case TPseudo::Visible: return !w->isHidden();
  case TPseudo::Enabled: return w->isEnabled();
  case TPseudo::Checked:
    if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->isChecked();
    return qobject_cast<QGroupBox *>(w)->isChecked();
  case TPseudo::Tag: return w->property("Tag").isValid() ? w->property("Tag") : QVariant(0);
  case TPseudo::Max: return QtProperty(w, QStringLiteral("maximum")).read(w);
  case TPseudo::Min: return QtProperty(w, QStringLiteral("minimum")).read(w);
  case TPseudo::Caption: return w->property(CaptionProperty(w));
  case TPseudo::TabVisible: return TabOf(w, index)->isTabVisible(index);
  case TPseudo::TabEnabled: return TabOf(w, index)->isTabEnabled(index);
  case TPseudo::None: break;
  }
  const QMetaProperty p = QtProperty(w, aName);
  return p.isValid() ? p.read(w) : w->property(aName.toUtf8().constData());
}

bool Set(QObject *aObject, const QString &aName, const QVariant &aValue) {
  if (!Has(aObject, aName)) {
    qWarning("GUI rule: %s has no property %s", aObject ? aObject->metaObject()->className() : "nothing",
             qPrintable(aName));
    return false;
  }
  QWidget *w = AsControl(aObject);
  if (!w) {
    if (IsPublishedProperty(aObject, aName))
      SetPropValueSafe(aObject, aName, aValue);
    else
      aObject->setProperty(aName.toUtf8().constData(), aValue);
    return true;
  }
  int index = -1;
  switch (PseudoOf(aName)) {
  case TPseudo::Visible: w->setVisible(aValue.toBool()); return true;
  case TPseudo::Enabled: w->setEnabled(aValue.toBool()); return true;
  case TPseudo::Checked:
    if (auto *b = qobject_cast<QAbstractButton *>(w))
      b->setChecked(aValue.toBool());
    else
      qobject_cast<QGroupBox *>(w)->setChecked(aValue.toBool());
    return true;
  case TPseudo::Tag: w->setProperty("Tag", aValue); return true;
  case TPseudo::Max: return QtProperty(w, QStringLiteral("maximum")).write(w, aValue);
  case TPseudo::Min: return QtProperty(w, QStringLiteral("minimum")).write(w, aValue);
  case TPseudo::Caption: return w->setProperty(CaptionProperty(w), aValue.toString());
  case TPseudo::TabVisible: TabOf(w, index)->setTabVisible(index, aValue.toBool()); return true;
  case TPseudo::TabEnabled: TabOf(w, index)->setTabEnabled(index, aValue.toBool()); return true;
  case TPseudo::None: break;
  }
  const QMetaProperty p = QtProperty(w, aName);
  if (p.isValid()) return p.write(w, aValue);
  w->setProperty(aName.toUtf8().constData(), aValue);
  return true;
}

int Compare(const QVariant &a, const QVariant &b) {
  auto numeric = [](const QVariant &v) {
    const int t = v.typeId();
    return t == QMetaType::Bool || t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::LongLong ||
           t == QMetaType::ULongLong || t == QMetaType::Double || t == QMetaType::Float || t == QMetaType::Short ||
           t == QMetaType::UShort || t == QMetaType::UChar || t == QMetaType::Char || t == QMetaType::SChar ||
           t == QMetaType::Long || t == QMetaType::ULong;
  };
  if (numeric(a) && numeric(b)) {
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const int c = a.toString().compare(b.toString());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace GUIProps

// ================================================================================================
// Rules, slots, records

TGXGUITrigger::TGXGUITrigger(const QString &PropName, quint8 Action, QObject *TrigObj)
    : TGXGUITrigger(PropName, Action, TrigObj, QVariant(0)) {}

TGXGUITrigger::TGXGUITrigger(const QString &PropName, quint8 Action, QObject *TrigObj, const QVariant &Condition,
                             TGXGUINotifyEvent Event)
    : FAct(Action), FProp(PropName), FTrig(TrigObj), FCond(Condition), FEvnt(std::move(Event)) {}

TGXGUITrigger::~TGXGUITrigger() = default;

std::unique_ptr<TGXGUITrigger> TGXGUITrigger::Clone() const { return Clone(FCond, FEvnt); }

std::unique_ptr<TGXGUITrigger> TGXGUITrigger::Clone(const QVariant &Condition) const { return Clone(Condition, FEvnt); }

std::unique_ptr<TGXGUITrigger> TGXGUITrigger::Clone(TGXGUINotifyEvent Event) const {
  return Clone(FCond, std::move(Event));
}

std::unique_ptr<TGXGUITrigger> TGXGUITrigger::Clone(const QVariant &Condition, TGXGUINotifyEvent Event) const {
  return std::make_unique<TGXGUITrigger>(FProp, FAct, FTrig, Condition, std::move(Event));
}

TGXGUIObject::TGXGUIObject(QWidget *aOrigin, const TGXGUITemplate *aTemplate, bool AAutoSize, bool AAutoClient,
                           bool AAutoVisible, bool AAutoOrder)
    : FAutoSize(AAutoSize), FAutoClient(AAutoClient), FAutoVisible(AAutoVisible), FAutoOrder(AAutoOrder),
      FTemplate(aTemplate), FOrigin(aOrigin) {}

void TGXGUIObject::SetAuto(bool AAutoSize, bool AAutoClient) {
  FAutoSize = AAutoSize;
  FAutoClient = AAutoClient;
}

void TGXGUIObject::SetAuto(bool AAutoSize, bool AAutoClient, bool AAutoVisible) {
  SetAuto(AAutoSize, AAutoClient);
  FAutoVisible = AAutoVisible;
}

void TGXGUIObject::SetAuto(bool AAutoSize, bool AAutoClient, bool AAutoVisible, bool AAutoOrder) {
  SetAuto(AAutoSize, AAutoClient, AAutoVisible);
  FAutoOrder = AAutoOrder;
}

// ================================================================================================
// The engine

namespace {

// The direct child widgets, in child order (windows of their own left out).
std::vector<QWidget *> ChildControls(const QWidget *aParent) {
  std::vector<QWidget *> r;
  if (!aParent) return r;
  for (QObject *o : aParent->children())
    if (o->isWidgetType() && !static_cast<QWidget *>(o)->isWindow()) r.push_back(static_cast<QWidget *>(o));
  return r;
}

QString AlignOf(const QWidget *aControl) { return aControl->property("Align").toString(); }

bool Aligned(const QString &aAlign) {
  return !aAlign.isEmpty() && aAlign != QLatin1String("alNone") && aAlign != QLatin1String("alCustom");
}

} // namespace

TGXGUIControl::TGXGUIControl(QWidget *aForm) : FRootControl(aForm) {
  QList<QWidget *> all = aForm->findChildren<QWidget *>();
  all.prepend(aForm);
  for (QWidget *w : all) {
    if (w->objectName().isEmpty() || FTemplates.count(w->objectName())) continue;
    TGXGUITemplate t;
    t.Size = w->size();
    for (QWidget *c : ChildControls(w)) t.ChildPos.push_back(c->pos());
    FTemplates.emplace(w->objectName(), std::move(t));
  }
}

TGXGUIControl::~TGXGUIControl() = default;

const TGXGUITemplate *TGXGUIControl::Template(const QString &aName) const {
  const auto it = FTemplates.find(aName);
  return it == FTemplates.end() ? nullptr : &it->second;
}

TGXGUIObject *TGXGUIControl::Record(QWidget *C) {
  if (TGXGUIObject *r = GetControl(C)) return r;
  FRecords.push_back(std::make_unique<TGXGUIObject>(C, Template(C->objectName())));
  FObjects[C] = FRecords.back().get();
  return FRecords.back().get();
}

TGXGUIObject *TGXGUIControl::AddControl(QWidget *Control, bool AutoSize, bool AutoClient, bool AutoVisible,
                                        bool AutoOrder) {
  TGXGUIObject *r = Record(Control);
  r->SetAuto(AutoSize, AutoClient, AutoVisible, AutoOrder);
  return r;
}

TGXGUIObject *TGXGUIControl::GetControl(QObject *Control) const {
  const auto it = FObjects.find(Control);
  return it == FObjects.end() ? nullptr : it->second;
}

TGXGUITriggerObject *TGXGUIControl::SetTriggerObject(const QString &Name, QObject *O) {
  std::unique_ptr<TGXGUITriggerObject> &slot = FTrigObjs[Name];
  if (!slot) slot = std::make_unique<TGXGUITriggerObject>();
  slot->Change(O);
  return slot.get();
}

TGXGUITriggerObject *TGXGUIControl::GetTriggerObject(const QString &Name) const {
  const auto it = FTrigObjs.find(Name);
  return it == FTrigObjs.end() ? nullptr : it->second.get();
}

TGXGUITrigger *TGXGUIControl::Own(TGXGUITrigger *R) {
  for (const auto &owned : FRules)
    if (owned.get() == R) return R;
  FRules.emplace_back(R);
  return R;
}

void TGXGUIControl::SetTrigger(const QString &TriggerPropName, const QList<QWidget *> &Controls,
                               TGXGUITrigger *Trigger) {
  if (!Trigger) return;
  Own(Trigger);
  for (QWidget *c : Controls) {
    if (!c) continue;
    TGXGUIObject *r = Record(c);
    std::vector<TGXGUIObject *> &list = FTriggers[TriggerPropName];
    if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
    r->FTriggers[TriggerPropName] = Trigger;
  }
}

void TGXGUIControl::SetTrigger(const QString &TriggerPropName, const QList<QWidget *> &Controls,
                               std::unique_ptr<TGXGUITrigger> Trigger) {
  SetTrigger(TriggerPropName, Controls, Trigger.release());
}

bool TGXGUIControl::Applies(const TGXGUITrigger *R, const QObject *O) const {
  if (R->FTrig == O) return true;
  for (const auto &slot : FTrigObjs)
    if (slot.second.get() == R->FTrig) return slot.second->Link() == O;
  return false;
}

void TGXGUIControl::ApplyTrigger(QObject *O, QWidget *C, TGXGUITrigger *R, const QString &N) {
  const int cmp = R->FAct & 7;
  const bool inv = R->FAct & 8;
  const int mode = R->FAct & 0xF0;
  if (!GUIProps::Has(O, N)) {
    // Only a rule that writes its test's result writes for a missing property: a copy or a
    // condition value has nothing to copy (a text would otherwise read "false").
    if (cmp == 0 && mode == 0x00) GUIProps::Set(C, R->FProp, inv);
    if (R->FEvnt) R->FEvnt(C);
    return;
  }
  bool result = true;
  QVariant v;
  if (cmp != 0) {
    v = GUIProps::Get(O, N);
    const int c = GUIProps::Compare(v, R->FCond);
    switch (cmp) {
    case 1: result = c < 0; break;
    case 2: result = c > 0; break;
    case 3: result = c != 0; break;
    case 4: result = c == 0; break;
    case 5: result = c <= 0; break;
    case 6: result = c >= 0; break;
    default: result = false; break;
    }
  }
  if (inv) result = !result;
  if (mode == 0x00) {
    GUIProps::Set(C, R->FProp, result);
  } else if (result) {
    if (mode == 0x10) GUIProps::Set(C, R->FProp, cmp == 0 ? GUIProps::Get(O, N) : v);
    if (mode == 0x20) GUIProps::Set(C, R->FProp, R->FCond);
  }
  if (R->FEvnt && (mode != 0x40 || result)) R->FEvnt(C);
}

void TGXGUIControl::ExecTrigger(QObject *O, const QString &TrigName) {
  const auto it = FTriggers.find(TrigName);
  if (it == FTriggers.end()) return;
  const std::vector<TGXGUIObject *> records = it->second;
  for (TGXGUIObject *rec : records) {
    const auto rule = rec->FTriggers.find(TrigName);
    if (rule == rec->FTriggers.end() || !rec->FOrigin) continue;
    TGXGUITrigger *R = rule->second;
    if (!Applies(R, O)) continue;
    QWidget *C = rec->FOrigin;
    ApplyTrigger(O, C, R, TrigName);
    ExecTrigger(C, R->FProp);
    // A control that is no container of its own still counts for its registered ancestors.
    const TGXGUIObject *own = GetControl(C);
    AutoVisible(own && own->FAutoVisible ? C : C->parentWidget());
    AutoClient(C);
    AutoSize(C);
    AutoOrder(C);
  }
}

void TGXGUIControl::ExecTriggers(QObject *O) {
  if (!O) return;
  QStringList names;
  for (const QMetaProperty &p : PublishedProperties(O)) names << QLatin1String(p.name());
  std::sort(names.begin(), names.end());
  for (const QString &n : names) ExecTrigger(O, n);
}

bool TGXGUIControl::Change(QObject *O, const QString &Prop, const QVariant &Value) {
  const bool has = GUIProps::Has(O, Prop);
  if (has) GUIProps::Set(O, Prop, Value);
  ExecTrigger(O, Prop);
  return has;
}

bool TGXGUIControl::Check(QObject *O, const QString &Prop) {
  ExecTrigger(O, Prop);
  return GUIProps::Has(O, Prop);
}

QStringList TGXGUIControl::TriggerNames() const {
  QStringList names;
  for (const auto &t : FTriggers) names << t.first;
  return names;
}

bool TGXGUIControl::ChangeTriggerObject(const QString &Name, QObject *O) {
  TGXGUITriggerObject *slot = GetTriggerObject(Name);
  if (!slot) return false;
  slot->Change(O);
  for (const auto &rec : FRecords) {
    if (!rec->FOrigin) continue;
    const std::map<QString, TGXGUITrigger *> rules = rec->FTriggers;
    for (const auto &r : rules) {
      if (r.second->FTrig != slot) continue;
      ApplyTrigger(O, rec->FOrigin, r.second, r.first);
      ExecTrigger(rec->FOrigin, r.second->FProp);
    }
  }
  for (const auto &rec : FRecords) AutoVisible(rec->FOrigin);
  for (const auto &rec : FRecords) AutoClient(rec->FOrigin);
  for (const auto &rec : FRecords) AutoSize(rec->FOrigin);
  for (const auto &rec : FRecords) AutoOrder(rec->FOrigin);
  return true;
}

void TGXGUIControl::AutoVisible(QWidget *C) {
  TGXGUIObject *rec = C ? GetControl(C) : nullptr;
  if (!rec || !rec->FAutoVisible) return;
  bool any = false;
  for (QWidget *c : ChildControls(C)) any = any || !c->isHidden();
  C->setVisible(any);
  AutoVisible(C->parentWidget());
}

void TGXGUIControl::AutoClient(QWidget *C) {
  TGXGUIObject *rec = C ? GetControl(C) : nullptr;
  if (!rec || !rec->FAutoClient || rec->FAutoSize || !Aligned(AlignOf(C)) || C->isHidden()) return;
  QWidget *parent = C->parentWidget();
  const std::vector<QWidget *> siblings = ChildControls(parent);
  if (!parent || siblings.empty()) return;
  int w = parent->width(), h = parent->height();
  for (QWidget *s : siblings) {
    if (s == C || s->isHidden()) continue;
    const QString a = AlignOf(s);
    if (!Aligned(a)) continue;
    if (a == QLatin1String("alTop") || a == QLatin1String("alBottom")) {
      h -= s->height();
    } else if (a == QLatin1String("alLeft") || a == QLatin1String("alRight")) {
      w -= s->width();
    } else if (a == QLatin1String("alClient") && rec->FTemplate) {
      w = rec->FTemplate->Size.width();
      h = rec->FTemplate->Size.height();
    }
  }
  C->resize(w, h);
}

void TGXGUIControl::AutoSize(QWidget *C) {
  TGXGUIObject *rec = C ? GetControl(C) : nullptr;
  if (!rec || !rec->FAutoSize) return;
  const std::vector<QWidget *> children = ChildControls(C);
  if (children.empty()) return;
  int w = rec->FTemplate ? rec->FTemplate->Size.width() : C->width();
  int h = rec->FTemplate ? rec->FTemplate->Size.height() : C->height();
  for (QWidget *c : children)
    if (c->isHidden()) {
      w -= c->width();
      h -= c->height();
    }
  C->resize(std::max(0, w), std::max(0, h));
  AutoSize(C->parentWidget());
}

void TGXGUIControl::AutoOrder(QWidget *C) {
  TGXGUIObject *rec = C ? GetControl(C) : nullptr;
  if (!rec || !rec->FAutoOrder) return;
  const std::vector<QWidget *> children = ChildControls(C);
  if (children.empty()) return;
  for (size_t i = 0; rec->FTemplate && i < children.size() && i < rec->FTemplate->ChildPos.size(); ++i) {
    const QPoint design = rec->FTemplate->ChildPos[i];
    if (children[i]->pos() != design) children[i]->move(design);
  }
  AutoOrder(C->parentWidget());
}
