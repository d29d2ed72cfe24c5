// The key filters of the address and port fields the dialogs share, driven key by key as the
// keyboard brings them: what each field takes, what it refuses, and what a paste brings in.
#include "gxprog_fixture.h"

#include <QClipboard>
#include <QGuiApplication>

#include "AddNewDeviceFrm.h"
#include "uKeyEditor.h"
#include "uUserAccess.h"
#include "uUserPerson.h"
#include "uMaskEdits.h"

using namespace gxgui;

namespace {

// One key of a sequence: the key, its modifiers and the text it types.
struct TPress {
  int Key;
  Qt::KeyboardModifiers Mods = Qt::NoModifier;
  const char *Text = "";
};

TPress Typed(char aChar) {
  static char texts[256][2];
  texts[uint8_t(aChar)][0] = aChar;
  texts[uint8_t(aChar)][1] = 0;
  const int key = aChar >= '0' && aChar <= '9' ? Qt::Key_0 + (aChar - '0')
                  : aChar >= 'a' && aChar <= 'z' ? Qt::Key_A + (aChar - 'a')
                  : aChar == '.'                 ? Qt::Key_Period
                  : aChar == ' '                 ? Qt::Key_Space
                                                 : Qt::Key_Minus;
  return {key, Qt::NoModifier, texts[uint8_t(aChar)]};
}

const TPress cBackspace{Qt::Key_Backspace, Qt::NoModifier, "\b"};
const TPress cDelete{Qt::Key_Delete, Qt::NoModifier, "\x7f"};
const TPress cLeft{Qt::Key_Left};
const TPress cRight{Qt::Key_Right};
const TPress cHome{Qt::Key_Home};
const TPress cEnd{Qt::Key_End};
const TPress cCtrlV{Qt::Key_V, Qt::ControlModifier, "\x16"};
const TPress cShiftInsert{Qt::Key_Insert, Qt::ShiftModifier};
const TPress cSelectAll{Qt::Key_A, Qt::ControlModifier, "\x01"};

void Press(QWidget *aEdit, const std::vector<TPress> &aKeys) {
  for (const TPress &k : aKeys) Key(aEdit, k.Key, k.Mods, QString::fromLatin1(k.Text));
}

std::vector<TPress> Typing(const char *aText) {
  std::vector<TPress> out;
  for (const char *c = aText; *c; ++c) out.push_back(Typed(*c));
  return out;
}

std::vector<TPress> Then(std::vector<TPress> aFirst, const std::vector<TPress> &aNext) {
  aFirst.insert(aFirst.end(), aNext.begin(), aNext.end());
  return aFirst;
}

class KeyFilters : public GXProgTest {
protected:
  void TearDown() override {
    QGuiApplication::clipboard()->clear();
    GXProgTest::TearDown();
  }
};

} // namespace

// The port field: digits only and never 65536 or more; Backspace, Delete and the arrows edit as
// usual and never paste; a paste (Ctrl+V, Shift+Insert) takes a port 1..65535 the
// clipboard holds, trimmed, in place of the text, and nothing else.
TEST_F(KeyFilters, APortFieldTakesDigitsOfAPortAndPastesOnlyAPort) {
  const struct {
    const char *Name;
    const char *Start;
    const char *Clipboard;
    std::vector<TPress> Keys;
    const char *Text;
    int Caret; // -1: not looked at
  } cases[] = {
      {"digits", "", "9999", Typing("4370"), "4370", 4},
      {"letters and signs refused", "", "9999", Typing("4a3-7 .0"), "4370", 4},
      {"the largest port", "", "9999", Typing("65535"), "65535", 5},
      {"a digit past 65535 refused", "", "9999", Typing("65536"), "6553", 4},
      {"a sixth digit refused", "", "9999", Typing("123456"), "12345", 5},
      {"a digit that makes 65536 in the middle", "6553", "9999", Then({cLeft}, Typing("9")), "6553", 3},
      {"Backspace deletes and does not paste", "4370", "9999", {cBackspace}, "437", 3},
      {"Backspace on an empty field", "", "9999", {cBackspace}, "", 0},
      {"Delete deletes and does not paste", "4370", "9999", {cHome, cDelete}, "370", 0},
      {"the arrows move and do not paste", "4370", "9999", {cLeft, cLeft, cRight}, "4370", 3},
      {"a digit typed where the arrows left the caret", "437", "9999", Then({cLeft, cLeft}, Typing("1")), "4137", 2},
      {"Home and End move and do not paste", "4370", "9999", {cHome, cEnd}, "4370", 4},
      {"a typed digit replaces the selection", "4370", "9999", Then({cSelectAll}, Typing("9")), "9", 1},
      {"Ctrl+V pastes a port", "4370", "8080", {cCtrlV}, "8080", -1},
      {"Shift+Insert pastes a port", "", "5000", {cShiftInsert}, "5000", -1},
      {"a pasted port is trimmed", "", " 4371 ", {cCtrlV}, "4371", -1},
      {"a paste of letters is refused", "4370", "80a", {cCtrlV}, "4370", -1},
      {"a paste of 65536 is refused", "4370", "65536", {cCtrlV}, "4370", -1},
      {"a paste of six digits is refused", "4370", "123456", {cCtrlV}, "4370", -1},
      {"a paste of 0 is refused", "4370", "0", {cCtrlV}, "4370", -1},
      {"a paste of an address is refused", "4370", "10.0.0.1", {cShiftInsert}, "4370", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TPortEdit edit;
    edit.show();
    edit.setFocus();
    edit.setText(QString::fromLatin1(c.Start));
    QGuiApplication::clipboard()->setText(QString::fromLatin1(c.Clipboard));
    Press(&edit, c.Keys);
    EXPECT_EQ(edit.text(), QString::fromLatin1(c.Text));
    if (c.Caret >= 0) EXPECT_EQ(edit.cursorPosition(), c.Caret);
    // The clipboard is the user's: a field reads it, never changes it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(c.Clipboard));
  }
}

// The address field: digits fill the mask, Backspace and the arrows edit without pasting, and a
// paste of a dotted address (short octets padded into the mask) fills it whole from its start; a
// paste the mask cannot take leaves it as it was.
TEST_F(KeyFilters, AnAddressFieldTakesDigitsAndPastesAnAddressIntoTheMask) {
  const struct {
    const char *Name;
    const char *Start;
    const char *Clipboard;
    std::vector<TPress> Keys;
    const char *Address; // IPText afterwards; "" for an empty mask
  } cases[] = {
      {"digits", "", "9.9.9.9", Typing("192168001070"), "192.168.1.70"},
      {"letters refused", "", "9.9.9.9", Typing("1a92b168001070"), "192.168.1.70"},
      {"Ctrl+V pastes an address", "", "10.2.30.4", {cCtrlV}, "10.2.30.4"},
      {"Shift+Insert pastes an address", "", "192.168.1.70", {cShiftInsert}, "192.168.1.70"},
      {"a paste fills the mask from its start", "172.16.5.9", "10.2.30.4", {cEnd, cCtrlV}, "10.2.30.4"},
      // (An empty octet reads as 0.)
      {"Backspace deletes and does not paste", "10.2.30.4", "1.1.1.1", {cEnd, cBackspace}, "10.2.30.0"},
      {"the arrows move and do not paste", "10.2.30.4", "1.1.1.1", {cHome, cRight, cLeft, cEnd}, "10.2.30.4"},
      {"a paste of letters leaves the mask as it was", "", "abc", {cCtrlV}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TIPMaskEdit edit;
    edit.show();
    edit.setFocus();
    edit.SetIPText(QString::fromLatin1(c.Start));
    if (!*c.Start) edit.setCursorPosition(0);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(c.Clipboard));
    Press(&edit, c.Keys);
    if (*c.Address)
      EXPECT_EQ(edit.IPText(), QString::fromLatin1(c.Address)) << edit.displayText().toStdString();
    else
      EXPECT_TRUE(edit.IsEmptyMask()) << edit.displayText().toStdString();
  }
}

// The add-device dialog's fields filter as above: the port once "Стандартный" is cleared, and a
// pasted address makes the check possible.
TEST_F(KeyFilters, TheAddDeviceDialogsFields) {
  TAddNewDevice d(nullptr, TqvkClock::System());
  d.show();
  auto *port = Find<TPortEdit>(&d, QStringLiteral("edPort"));
  auto *ip = Find<TIPMaskEdit>(&d, QStringLiteral("meIP"));
  ASSERT_TRUE(port && ip);
  d.UseStandardPort(false);
  port->setFocus();
  port->clear();
  QGuiApplication::clipboard()->setText(QStringLiteral("70000"));
  Press(port, Then(Typing("43a70"), {cCtrlV, cBackspace}));
  EXPECT_EQ(port->text(), QStringLiteral("437"));
  QGuiApplication::clipboard()->setText(QStringLiteral("10.0.0.1"));
  ip->setFocus();
  ip->setCursorPosition(0);
  Press(ip, {cCtrlV});
  EXPECT_EQ(ip->IPText(), QStringLiteral("10.0.0.1"));
  EXPECT_TRUE(d.CanCheck());
}

// The key editor's number fields: the key's ID, its password and its card take digits only, typed
// or pasted, and Backspace edits them; the password no more than the terminal's length.
TEST_F(KeyFilters, TheKeyEditorsIDPasswordAndCardTakeDigitsOnly) {
  TfmUser ed(nullptr, false, TqvkClock::System());
  ed.SetMaxPasswordLength(8);
  ed.show();
  const struct {
    QWidget *Part;
    const char *Name;
    std::vector<TPress> Keys;
    const char *Clipboard;
    const char *Text;
  } cases[] = {
      {ed.Person(), "edID", Typing("12a-3 4"), "", "1234"},
      {ed.Person(), "edID", Then(Typing("123"), {cBackspace}), "", "12"},
      {ed.Person(), "edID", Then(Typing("7"), {cCtrlV}), "8a9", "7"},
      {ed.Person(), "edID", Then(Typing("7"), {cCtrlV}), "89", "789"},
      {ed.Access(), "edPin", Typing("4a5b6"), "", "456"},
      {ed.Access(), "edPin", Typing("1234567890"), "", "12345678"},
      {ed.Access(), "edPin", {cCtrlV}, "12.34", ""},
      {ed.Access(), "edCard", Typing("00 12x34"), "", "001234"},
      {ed.Access(), "edCard", Then(Typing("55"), {cLeft, cBackspace}), "", "5"},
      {ed.Access(), "edCard", {cShiftInsert}, "-1", ""},
      {ed.Access(), "edCard", {cShiftInsert}, "4242", "4242"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Clipboard);
    auto *edit = Find<QLineEdit>(c.Part, QString::fromLatin1(c.Name));
    ASSERT_TRUE(edit);
    edit->setEnabled(true);
    edit->clear();
    edit->setFocus();
    QGuiApplication::clipboard()->setText(QString::fromLatin1(c.Clipboard));
    Press(edit, c.Keys);
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.Text));
  }
}
