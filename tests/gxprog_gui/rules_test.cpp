// The GUI rule engine: each action byte's writes and events, shared rules, cascades, slots and
// the layout passes with their exact pixel results.
#include "gxprog_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <memory>

#include "uRuleEngine.h"
#include "ZKTecoDeviceUnt.h"

using namespace gxgui;

namespace {

// A form: a panel holding two panels, each with controls.
struct TForm {
  TForm() {
    Form.setObjectName("Form");
    Form.resize(300, 200);
    Outer = Child<QWidget>(&Form, "pnlOuter", QRect(0, 0, 300, 200));
    Panel = Child<QWidget>(Outer, "pnlPanel", QRect(10, 10, 200, 100));
    A = Child<QCheckBox>(Panel, "chbA", QRect(0, 0, 20, 30));
    B = Child<QCheckBox>(Panel, "chbB", QRect(20, 0, 50, 30));
    Edit = Child<QLineEdit>(Outer, "edText", QRect(10, 120, 100, 20));
    Spin = Child<QSpinBox>(Outer, "seValue", QRect(10, 150, 100, 20));
  }
  template <class T> T *Child(QWidget *aParent, const char *aName, QRect aGeometry) {
    auto *w = new T(aParent);
    w->setObjectName(aName);
    w->setGeometry(aGeometry);
    return w;
  }
  QWidget Form;
  QWidget *Outer, *Panel;
  QCheckBox *A, *B;
  QLineEdit *Edit;
  QSpinBox *Spin;
};

class Rules : public ::testing::Test {
protected:
  TForm F;
  TBIODevice Plain;   // publishes Connected, IsLost, ConfigurationReaded, Busy only
  TZKDevice Device;   // also ID, Port, IPAddr, DHCP, ...
};

TEST_F(Rules, HasPropertyAndInvertedTests) {
  TGXGUIControl e(&F.Form);
  e.SetTrigger("Port", {F.A}, new TGXGUITrigger("Checked", 0, &Plain));
  e.SetTrigger("Port", {F.B}, new TGXGUITrigger("Checked", 8, &Plain));
  F.A->setChecked(true);
  e.ExecTrigger(&Plain, "Port");
  EXPECT_FALSE(F.A->isChecked());
  EXPECT_TRUE(F.B->isChecked());
  // The Cyrillic spelling of a capability name finds the published one.
  EXPECT_EQ(GUIProps::Has(&Device, QStringLiteral("SpecialQRСode")), GUIProps::Has(&Device, "SpecialQRCode"));
  // No object has no property, not even a pseudo one.
  EXPECT_FALSE(GUIProps::Has(nullptr, QStringLiteral("Visible")));
  EXPECT_FALSE(GUIProps::Get(nullptr, QStringLiteral("Visible")).isValid());
}

// Tabs are shown and enabled through their pages' pseudo-properties.
TEST_F(Rules, TabPagesByPseudoProperty) {
  QTabWidget tabs;
  auto *page = new QWidget;
  page->setObjectName("tsAccess");
  tabs.addTab(new QWidget, "A");
  tabs.addTab(page, "B");
  TGXGUIControl e(&tabs);
  e.SetTrigger("Port", {page}, new TGXGUITrigger("TabVisible", 0, &Device));
  e.SetTrigger("Busy", {page}, new TGXGUITrigger("TabEnabled", 4, &Device, true));
  e.ExecTrigger(&Device, "Port");
  EXPECT_TRUE(tabs.isTabVisible(1));
  e.ExecTrigger(&Device, "Busy");
  EXPECT_FALSE(tabs.isTabEnabled(1));
  e.SetTrigger("Port", {page}, new TGXGUITrigger("TabVisible", 0, &Plain));
  e.ExecTrigger(&Plain, "Port");
  EXPECT_FALSE(tabs.isTabVisible(1));
}

TEST_F(Rules, ValueCopiedOnlyWhenPresent) {
  TGXGUIControl e(&F.Form);
  Device.AssignIPAddr("10.0.0.5");
  F.Edit->setText("kept");
  auto *copy = new TGXGUITrigger("text", 0x10, nullptr);
  e.SetTrigger("IPAddr", {F.Edit}, copy);
  copy->FTrig = &Plain;
  e.ExecTrigger(&Plain, "IPAddr");
  EXPECT_EQ(F.Edit->text(), QStringLiteral("kept"));
  copy->FTrig = &Device;
  e.ExecTrigger(&Device, "IPAddr");
  EXPECT_EQ(F.Edit->text(), QStringLiteral("10.0.0.5"));
  // Compare and write the condition (0x20 | 4): Port = 4370 writes 99 into Max.
  e.SetTrigger("Port", {F.Spin}, new TGXGUITrigger("Max", 0x24, &Device, 4370));
  Device.SetPort(4370);
  e.ExecTrigger(&Device, "Port");
  EXPECT_EQ(F.Spin->maximum(), 4370);
}

TEST_F(Rules, EventOnlyRule) {
  TGXGUIControl e(&F.Form);
  int calls = 0;
  QObject *sender = nullptr;
  F.A->setChecked(false);
  e.SetTrigger("DHCP", {F.A}, new TGXGUITrigger("Checked", 0x44, &Device, true, [&](QObject *s) {
                 ++calls;
                 sender = s;
               }));
  Device.AssignDHCP(false);
  e.ExecTrigger(&Device, "DHCP");
  EXPECT_EQ(calls, 0);
  Device.AssignDHCP(true);
  e.ExecTrigger(&Device, "DHCP");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, F.A);
  EXPECT_FALSE(F.A->isChecked()); // nothing written
}

TEST_F(Rules, SharedRuleWrittenToBothAndFreedOnce) {
  // The rule's event holds the only other share of a token: the token goes when the rule does.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> rule = token;
  {
    TGXGUIControl e(&F.Form);
    auto *r = new TGXGUITrigger("Enabled", 4, &Device, true, [token](QObject *) {});
    token.reset();
    e.SetTrigger("Connected", {F.A, F.B}, r);
    e.SetTrigger("Busy", {F.Edit}, r);
    EXPECT_EQ(e.RuleCount(), 1);
    EXPECT_FALSE(rule.expired());
    Device.AssignConnected(false);
    e.ExecTrigger(&Device, "Connected");
    EXPECT_FALSE(F.A->isEnabled());
    EXPECT_FALSE(F.B->isEnabled());
    Device.AssignConnected(true);
    e.Check(&Device, "Connected");
    EXPECT_TRUE(F.A->isEnabled() && F.B->isEnabled());
  }
  EXPECT_TRUE(rule.expired());
}

TEST_F(Rules, CascadeAndAutoVisibleOfAncestors) {
  TGXGUIControl e(&F.Form);
  e.AddControl(F.Panel, false, false, true);
  e.AddControl(F.Outer, false, false, true);
  e.SetTrigger("IsLost", {F.A, F.B}, new TGXGUITrigger("Visible", 4, nullptr, false)); // Visible := not IsLost
  e.SetTriggerObject("Device", &Device);
  e.GetControl(F.A)->FTriggers["IsLost"]->FTrig = e.GetTriggerObject("Device");
  // A's visibility drives the edit's Enabled (a rule keyed Visible testing A).
  e.SetTrigger("Visible", {F.Edit}, new TGXGUITrigger("Enabled", 0x04, F.A, true));
  F.Edit->hide();
  F.Spin->hide();
  Device.SetIsLost(true);
  ASSERT_TRUE(e.ChangeTriggerObject("Device", &Device));
  EXPECT_TRUE(F.A->isHidden());
  EXPECT_TRUE(F.B->isHidden());
  EXPECT_FALSE(F.Edit->isEnabled());
  EXPECT_TRUE(F.Panel->isHidden());
  EXPECT_TRUE(F.Outer->isHidden());
  Device.SetIsLost(false);
  e.ExecTrigger(&Device, "IsLost");
  EXPECT_FALSE(F.A->isHidden());
  EXPECT_TRUE(F.Edit->isEnabled());
  EXPECT_FALSE(F.Panel->isHidden());
  EXPECT_FALSE(F.Outer->isHidden());
  EXPECT_FALSE(e.ChangeTriggerObject("Nobody", &Device));
}

TEST_F(Rules, AutoSizeAndAutoClientPixels) {
  TGXGUIControl e(&F.Form);
  e.AddControl(F.Panel, true);
  F.A->hide(); // 20 x 30
  e.AutoSize(F.Panel);
  EXPECT_EQ(F.Panel->size(), QSize(180, 70));
  // A client-aligned control under a visible top-aligned sibling 40 high.
  QWidget parent;
  parent.resize(300, 200);
  auto *top = new QWidget(&parent);
  top->setProperty("Align", "alTop");
  top->setGeometry(0, 0, 300, 40);
  auto *client = new QWidget(&parent);
  client->setObjectName("pnlClient");
  client->setProperty("Align", "alClient");
  client->setGeometry(0, 40, 10, 10);
  TGXGUIControl e2(&parent);
  e2.AddControl(client, false, true);
  e2.AutoClient(client);
  EXPECT_EQ(client->size(), QSize(300, 160));
  // AutoOrder puts a moved child back.
  e.AddControl(F.Panel, false, false, false, true);
  F.B->move(70, 5);
  e.AutoOrder(F.Panel);
  EXPECT_EQ(F.B->pos(), QPoint(20, 0));
}

// An object that is no control (a device) is written through the property it publishes, found by
// its name in any case; a name it does not publish is a property of its own.
TEST_F(Rules, AnObjectThatIsNoControlIsWrittenByItsPublishedName) {
  Device.SetPort(4370);
  ASSERT_TRUE(GUIProps::Set(&Device, QStringLiteral("port"), 4371));
  EXPECT_EQ(Device.Port(), 4371);
  EXPECT_FALSE(Device.property("port").isValid()) << "no property of its own under the other spelling";
  Device.setProperty("Mark", 1);
  ASSERT_TRUE(GUIProps::Set(&Device, QStringLiteral("Mark"), 2));
  EXPECT_EQ(Device.property("Mark").toInt(), 2);
  EXPECT_FALSE(GUIProps::Set(&Device, QStringLiteral("Nothing"), 1));
}

TEST_F(Rules, ExecTriggersVisitsNamesAlphabetically) {
  TGXGUIControl e(&F.Form);
  QStringList order;
  for (const char *n : {"IsLost", "Busy", "Connected", "ConfigurationReaded"})
    e.SetTrigger(n, {F.A}, new TGXGUITrigger("Tag", 0x40, &Plain, 0, [&order, n](QObject *) { order << n; }));
  e.ExecTriggers(&Plain);
  EXPECT_EQ(order, (QStringList{"Busy", "ConfigurationReaded", "Connected", "IsLost"}));
}

} // namespace

// A control sized to its shown children passes the change up: its parent, sized likewise, is sized
// anew from its own design size, however often that happens.
TEST_F(Rules, AutoSizeGoesUpToTheParentFromItsDesignSize) {
  TGXGUIControl e(&F.Form);
  e.AddControl(F.Panel, true);
  e.AddControl(F.Outer, true);
  F.Edit->hide(); // 100 x 20, in the outer panel
  F.A->hide();    // 20 x 30, in the inner one
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    e.AutoSize(F.Panel);
    EXPECT_EQ(F.Panel->size(), QSize(180, 70));
    EXPECT_EQ(F.Outer->size(), QSize(200, 180));
  }
  // A parent without the rule is left as it is.
  EXPECT_EQ(F.Form.size(), QSize(300, 200));
}

// Each compare code of the action byte against the condition 4370, for a value below, at and above
// it; code 7 is never true, and the inverting bit turns each result over.
TEST_F(Rules, EachCompareCodeTestsTheValueAgainstTheCondition) {
  struct TCase {
    int Cmp;
    bool Below, At, Above;
  };
  const TCase cases[] = {{1, true, false, false}, {2, false, false, true}, {3, true, false, true},
                         {4, false, true, false}, {5, true, true, false},  {6, false, true, true},
                         {7, false, false, false}};
  for (const TCase &c : cases)
    for (const bool inverted : {false, true}) {
      SCOPED_TRACE(testing::Message() << "compare code " << c.Cmp << (inverted ? " inverted" : ""));
      TGXGUIControl e(&F.Form);
      e.SetTrigger("Port", {F.A}, new TGXGUITrigger("Checked", quint8(c.Cmp | (inverted ? 8 : 0)), &Device, 4370));
      const std::pair<int, bool> values[] = {{4369, c.Below}, {4370, c.At}, {4371, c.Above}};
      for (const auto &[port, expected] : values) {
        Device.SetPort(port);
        F.A->setChecked(!(expected != inverted));
        e.ExecTrigger(&Device, "Port");
        EXPECT_EQ(F.A->isChecked(), expected != inverted) << port;
      }
    }
}

// Numbers of every width compare as numbers (10 > 9, though "10" < "9" as text); texts compare as
// texts.
TEST_F(Rules, NumbersCompareByValueAndTextsByText) {
  const QVariant nine(9);
  EXPECT_EQ(GUIProps::Compare(QVariant::fromValue<short>(10), nine), 1);
  EXPECT_EQ(GUIProps::Compare(QVariant::fromValue<ushort>(10), nine), 1);
  EXPECT_EQ(GUIProps::Compare(QVariant::fromValue<uchar>(10), nine), 1);
  EXPECT_EQ(GUIProps::Compare(QVariant::fromValue<signed char>(10), nine), 1);
  EXPECT_EQ(GUIProps::Compare(QVariant::fromValue<float>(9.5f), nine), 1);
  EXPECT_EQ(GUIProps::Compare(QVariant::fromValue<qulonglong>(9), nine), 0);
  EXPECT_EQ(GUIProps::Compare(QVariant::fromValue<long>(8), nine), -1);
  EXPECT_EQ(GUIProps::Compare(QVariant::fromValue<ulong>(10), nine), 1);
  EXPECT_EQ(GUIProps::Compare(QStringLiteral("10"), QStringLiteral("9")), -1);
  EXPECT_EQ(GUIProps::Compare(QStringLiteral("b"), QStringLiteral("a")), 1);
  EXPECT_EQ(GUIProps::Compare(QStringLiteral("a"), QStringLiteral("a")), 0);
  // A rule comparing an address as text: below the condition, and not.
  TGXGUIControl e(&F.Form);
  e.SetTrigger("IPAddr", {F.A}, new TGXGUITrigger("Checked", 1, &Device, QStringLiteral("10.0.0.5")));
  Device.AssignIPAddr("10.0.0.4");
  e.ExecTrigger(&Device, "IPAddr");
  EXPECT_TRUE(F.A->isChecked());
  Device.AssignIPAddr("10.0.0.6");
  e.ExecTrigger(&Device, "IPAddr");
  EXPECT_FALSE(F.A->isChecked());
}

// The pseudo-properties of controls read back what was written: Checked of a group box, Tag (0
// when never set), Max and Min of a spin box (none on an edit), Caption as a label's text and a
// group box's title, a tab page's TabVisible and TabEnabled; any other name is the control's own
// property it has.
TEST_F(Rules, PseudoPropertiesOfControlsReadBackWhatWasWritten) {
  QGroupBox group(QStringLiteral("Группа"));
  group.setCheckable(true);
  group.setChecked(true);
  ASSERT_TRUE(GUIProps::Has(&group, "Checked"));
  ASSERT_TRUE(GUIProps::Set(&group, "checked", false));
  EXPECT_FALSE(group.isChecked());
  EXPECT_EQ(GUIProps::Get(&group, "Checked"), QVariant(false));
  group.setChecked(true);
  EXPECT_EQ(GUIProps::Get(&group, "Checked"), QVariant(true));
  EXPECT_FALSE(GUIProps::Has(F.Edit, "Checked"));

  EXPECT_EQ(GUIProps::Get(F.Edit, "Tag"), QVariant(0));
  ASSERT_TRUE(GUIProps::Set(F.Edit, "Tag", 3));
  EXPECT_EQ(GUIProps::Get(F.Edit, "Tag").toInt(), 3);

  ASSERT_TRUE(GUIProps::Set(F.Spin, "Min", 5));
  ASSERT_TRUE(GUIProps::Set(F.Spin, "Max", 50));
  EXPECT_EQ(F.Spin->minimum(), 5);
  EXPECT_EQ(F.Spin->maximum(), 50);
  EXPECT_EQ(GUIProps::Get(F.Spin, "Min").toInt(), 5);
  EXPECT_EQ(GUIProps::Get(F.Spin, "Max").toInt(), 50);
  EXPECT_TRUE(GUIProps::Has(F.Spin, "Min"));
  EXPECT_FALSE(GUIProps::Has(F.Edit, "Min"));
  EXPECT_FALSE(GUIProps::Has(F.Edit, "Max"));

  QLabel label;
  ASSERT_TRUE(GUIProps::Has(&label, "Caption"));
  ASSERT_TRUE(GUIProps::Set(&label, "Caption", QStringLiteral("Надпись")));
  EXPECT_EQ(label.text(), QStringLiteral("Надпись"));
  EXPECT_EQ(GUIProps::Get(&label, "Caption").toString(), QStringLiteral("Надпись"));
  ASSERT_TRUE(GUIProps::Set(&group, "Caption", QStringLiteral("Заголовок")));
  EXPECT_EQ(group.title(), QStringLiteral("Заголовок"));
  EXPECT_EQ(GUIProps::Get(&group, "Caption").toString(), QStringLiteral("Заголовок"));
  EXPECT_FALSE(GUIProps::Has(F.Outer, "Caption"));

  QTabWidget tabs;
  auto *page = new QWidget;
  tabs.addTab(new QWidget, "A");
  tabs.addTab(page, "B");
  EXPECT_EQ(GUIProps::Get(page, "TabVisible"), QVariant(true));
  EXPECT_EQ(GUIProps::Get(page, "TabEnabled"), QVariant(true));
  tabs.setTabVisible(1, false);
  tabs.setTabEnabled(1, false);
  EXPECT_EQ(GUIProps::Get(page, "TabVisible"), QVariant(false));
  EXPECT_EQ(GUIProps::Get(page, "TabEnabled"), QVariant(false));
  EXPECT_FALSE(GUIProps::Has(F.Edit, "TabVisible")) << "no tab page";

  EXPECT_FALSE(GUIProps::Set(F.Edit, "Mark", 7)) << "no such property yet";
  F.Edit->setProperty("Mark", 1);
  ASSERT_TRUE(GUIProps::Set(F.Edit, "Mark", 7));
  EXPECT_EQ(F.Edit->property("Mark").toInt(), 7);
  EXPECT_EQ(GUIProps::Get(F.Edit, "Mark").toInt(), 7);
}

// A clone keeps the property name, action and tested object, and takes what it is given anew.
TEST_F(Rules, ACloneKeepsTheRuleAndTakesWhatItIsGiven) {
  int first = 0, second = 0;
  const TGXGUITrigger rule("Enabled", 0x24, &Device, 4370, [&first](QObject *) { ++first; });
  const auto same = [&rule](const TGXGUITrigger &aClone) {
    EXPECT_EQ(aClone.FProp, rule.FProp);
    EXPECT_EQ(aClone.FAct, rule.FAct);
    EXPECT_EQ(aClone.FTrig, rule.FTrig);
  };
  const std::unique_ptr<TGXGUITrigger> copy = rule.Clone();
  same(*copy);
  EXPECT_EQ(copy->FCond, QVariant(4370));
  copy->FEvnt(nullptr);
  EXPECT_EQ(first, 1);
  const std::unique_ptr<TGXGUITrigger> condition = rule.Clone(QVariant(4371));
  same(*condition);
  EXPECT_EQ(condition->FCond, QVariant(4371));
  condition->FEvnt(nullptr);
  EXPECT_EQ(first, 2);
  const std::unique_ptr<TGXGUITrigger> event = rule.Clone([&second](QObject *) { ++second; });
  same(*event);
  EXPECT_EQ(event->FCond, QVariant(4370));
  event->FEvnt(nullptr);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 2);
}

// A client-aligned control gives up the width of its left and right aligned siblings; a client
// aligned sibling sends it back to its design size.
TEST_F(Rules, AutoClientGivesUpTheWidthOfSideSiblings) {
  QWidget parent;
  parent.resize(300, 200);
  auto *left = new QWidget(&parent);
  left->setProperty("Align", "alLeft");
  left->setGeometry(0, 0, 50, 200);
  auto *right = new QWidget(&parent);
  right->setProperty("Align", "alRight");
  right->setGeometry(270, 0, 30, 200);
  auto *client = new QWidget(&parent);
  client->setObjectName("pnlClient");
  client->setProperty("Align", "alClient");
  client->setGeometry(50, 0, 120, 80);
  TGXGUIControl e(&parent);
  e.AddControl(client, false, true);
  e.AutoClient(client);
  EXPECT_EQ(client->size(), QSize(220, 200));
  auto *other = new QWidget(&parent);
  other->setProperty("Align", "alClient");
  e.AutoClient(client);
  EXPECT_EQ(client->size(), QSize(120, 80)) << "its design size";
}
