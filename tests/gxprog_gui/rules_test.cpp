// The GUI rule engine: each action byte's writes and events, shared rules, cascades, slots and
// the layout passes with their exact pixel results.
#include "gxprog_fixture.h"

#include <QCheckBox>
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
