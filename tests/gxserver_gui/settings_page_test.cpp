// The settings page: options written at once with every key of the file kept, certificate files
// checked as they are typed, the HTTPS defaults handed to the server list, the file switched off
// and on, the window's geometry and the running servers restored at the next start.
#include "gui_fixture.h"

#include <QFile>

#include "nettest.h"
#include "qvkTCPServer.h"
#include "qvklkjson.h"
#include "serverrun.h"
#include "uGXServerMain.h"
#include "uGXServerSettings.h"
#include "uGXServerSettingsFrame.h"
#include "uMainFrame.h"

using namespace guitest;

namespace {

TGXServerSettingsFrame *OpenSettings(TMainForm *aForm) {
  aForm->Pages()->setCurrentWidget(aForm->SettingsTab());
  return aForm->SettingsFrame();
}

void LeaveSettings(TMainForm *aForm) { aForm->Pages()->setCurrentWidget(aForm->ServersTab()); }

QString Key(const QString &aText, const char *aName) {
  const std::unique_ptr<TqvkLkJSONNode> root = ParseJSON(aText);
  const TqvkLkJSONNode *n = root && root->JSONType() == jtObject ? root->FindPath(QLatin1String(aName)) : nullptr;
  return n ? (n->JSONType() == jtNumber ? QString::number(n->AsInteger()) : n->AsString()) : QStringLiteral("<none>");
}

TEST_F(GuiTest, SettingsPageWritesTheWholeFileAndKeepsOtherKeys) {
  WriteSettings(QStringLiteral("{\"Language\":\"\",\"Window\":\"False\",\"Status\":\"False\",\"UseSSL\":\"False\","
                               "\"ClientAgent\":\"Agent/9\",\"ClientSaltConstant\":\"Zz#1234567\",\"TestPassword\":\"zorro\","
                               "\"ClientMaxWaitTime\":120000,\"CommandTimeout\":2500}"));
  TMainForm *form = Start();
  TGXServerSettingsFrame *page = OpenSettings(form);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->UseSettingsBox()->isChecked());
  EXPECT_FALSE(page->WindowBox()->isChecked());
  EXPECT_FALSE(page->DefaultUseHTTPSBox()->isChecked());
  EXPECT_TRUE(page->MainBox()->isEnabled());
  EXPECT_FALSE(page->ExtendedMode()) << "the language group is hidden";
  EXPECT_FALSE(page->CertField()->isVisibleTo(page)) << "HTTPS off: no files";
  EXPECT_EQ(page->ServerGroup()->height(), 66);

  page->WindowBox()->click();
  QString text = ReadSettings();
  EXPECT_EQ(Key(text, "Window"), QStringLiteral("True"));
  for (const auto &[name, value] : {std::pair{"ClientAgent", "Agent/9"}, {"ClientSaltConstant", "Zz#1234567"},
                                    {"TestPassword", "zorro"}, {"ClientMaxWaitTime", "120000"}, {"CommandTimeout", "2500"}})
    EXPECT_EQ(Key(text, name), QLatin1String(value)) << name;

  // No listener ran when the page opened: no notice about running servers.
  page->DefaultUseHTTPSBox()->click();
  EXPECT_TRUE(FAsked.isEmpty());
  EXPECT_EQ(Key(ReadSettings(), "UseSSL"), QStringLiteral("True"));
  EXPECT_TRUE(page->CertField()->isVisibleTo(page));
  EXPECT_EQ(page->ServerGroup()->height(), 144);
  // The default files are not there: each field says so, and the settings keep their values.
  EXPECT_EQ(page->CertField()->Edit()->text(), QStringLiteral("default.crt"));
  EXPECT_EQ(page->CertField()->Hint(), QStringLiteral("Файл не найден!"));
  const QString before = form->Settings()->Certificate();

  nettest::TTestCert cert;
  ASSERT_TRUE(cert.Valid());
  page->CertField()->Edit()->setText(cert.CertFile());
  page->RootField()->Edit()->setText(cert.CertFile());
  page->KeyField()->Edit()->setText(cert.KeyFile());
  EXPECT_EQ(page->KeyField()->Hint(), QString());
  EXPECT_EQ(form->Settings()->Certificate(), cert.CertFile());
  EXPECT_EQ(form->Settings()->PrivateKey(), cert.KeyFile());
  EXPECT_NE(before, cert.CertFile());
  // A file of the configuration folder shows as its bare name and is stored with its folder.
  QFile::copy(cert.KeyFile(), GetConfigFolder() + QStringLiteral("server.key"));
  page->KeyField()->Edit()->setText(QStringLiteral("server.key"));
  EXPECT_EQ(form->Settings()->PrivateKey(), GetConfigFolder() + QStringLiteral("server.key"));
  page->KeyField()->Edit()->setText(QStringLiteral("missing.key"));
  EXPECT_EQ(page->KeyField()->Hint(), QStringLiteral("Файл не найден!"));
  EXPECT_EQ(form->Settings()->PrivateKey(), GetConfigFolder() + QStringLiteral("server.key")) << "the last good file stays";
  page->KeyField()->Edit()->setText(QStringLiteral("server.key"));
  EXPECT_TRUE(page->NeedUpdateUseSSL() && page->NeedUpdateCertificate() && page->NeedUpdatePrivateKey());
  Screenshot(form, QStringLiteral("settings.png"));

  // Leaving the tab hands the new defaults to the server list: an item without a listener takes
  // them.
  LeaveSettings(form);
  EXPECT_EQ(form->SettingsFrame(), nullptr) << "the page goes with its tab";
  TGXServerBox *box = form->MainFrame()->ServerList();
  EXPECT_TRUE(box->DefaultUseSSL());
  EXPECT_EQ(box->DefaultInterimCA(), cert.CertFile());
  EXPECT_EQ(box->DefaultPrivateKey(), QStringLiteral("server.key"));
  TqvkServerBoxItem *item = box->Get(0);
  EXPECT_TRUE(item->SecurityPanel());
  EXPECT_EQ(item->SSLInterimCA(), cert.CertFile());
  EXPECT_EQ(item->SSLPrivateKey(), GetConfigFolder() + QStringLiteral("server.key"));

  // The window's size is kept; the next start applies it.
  form->resize(396, 400);
  FForm.reset();
  text = ReadSettings();
  EXPECT_EQ(Key(text, "Width"), QStringLiteral("396"));
  EXPECT_EQ(Key(text, "Certificate"), cert.CertFile());
  EXPECT_EQ(Key(text, "TestPassword"), QStringLiteral("zorro"));
  form = Start();
  EXPECT_EQ(form->width(), 396);
  EXPECT_EQ(form->height(), 400);
  EXPECT_TRUE(form->Settings()->UseSSL());

  // Switching the file off deletes it and disables the rest of the page; on again writes it
  // whole, the other keys included.
  page = OpenSettings(form);
  page->UseSettingsBox()->click();
  EXPECT_FALSE(QFile::exists(GetSettingsFileName()));
  EXPECT_FALSE(page->WindowBox()->isEnabled());
  EXPECT_FALSE(page->KeyField()->FieldEnabled());
  EXPECT_TRUE(page->UseSettingsBox()->isEnabled());
  page->UseSettingsBox()->click();
  ASSERT_TRUE(QFile::exists(GetSettingsFileName()));
  EXPECT_TRUE(page->WindowBox()->isEnabled());
  EXPECT_EQ(Key(ReadSettings(), "ClientAgent"), QStringLiteral("Agent/9"));
}

// Three different files: each field's file goes to its own setting, and under its own key into
// the file and the server list's defaults; the root certificate is stored as the root certificate.
TEST_F(GuiTest, SettingsPageStoresEachFileUnderItsOwnKey) {
  WriteSettings(QStringLiteral("{\"Language\":\"\",\"Window\":\"False\",\"Status\":\"False\",\"UseSSL\":\"True\"}"));
  nettest::TTestCert cert;
  ASSERT_TRUE(cert.Valid());
  const QString root = cert.Dir() + QStringLiteral("/root.crt");
  ASSERT_TRUE(QFile::copy(cert.CertFile(), root));
  TMainForm *form = Start();
  TGXServerSettingsFrame *page = OpenSettings(form);
  ASSERT_NE(page, nullptr);
  page->RootField()->Edit()->setText(root);
  page->CertField()->Edit()->setText(cert.CertFile());
  page->KeyField()->Edit()->setText(cert.KeyFile());
  for (TqvkServerSSLField *f : {page->RootField(), page->CertField(), page->KeyField()}) EXPECT_EQ(f->Hint(), QString());
  EXPECT_EQ(form->Settings()->RootCA(), root);
  EXPECT_EQ(form->Settings()->Certificate(), cert.CertFile());
  EXPECT_EQ(form->Settings()->PrivateKey(), cert.KeyFile());
  EXPECT_TRUE(page->NeedUpdateRootCA() && page->NeedUpdateCertificate() && page->NeedUpdatePrivateKey());

  LeaveSettings(form);
  TGXServerBox *box = form->MainFrame()->ServerList();
  EXPECT_EQ(box->DefaultRootCA(), root);
  EXPECT_EQ(box->DefaultInterimCA(), cert.CertFile());
  EXPECT_EQ(box->DefaultPrivateKey(), cert.KeyFile());

  FForm.reset();
  const QString text = ReadSettings();
  EXPECT_EQ(Key(text, "RootCA"), root);
  EXPECT_EQ(Key(text, "Certificate"), cert.CertFile());
  EXPECT_EQ(Key(text, "PrivateKey"), cert.KeyFile());
}

TEST_F(GuiTest, RunningServersSavedAndRestoredAtTheNextStart) {
  TMainForm *form = Start();
  // A first start: no file yet, the settings tab is there to make one.
  EXPECT_TRUE(form->SettingsTab()->TabVisible());
  TGXServerSettingsFrame *page = OpenSettings(form);
  EXPECT_FALSE(page->UseSettingsBox()->isChecked());
  EXPECT_FALSE(page->MainBox()->isEnabled());
  page->UseSettingsBox()->click();
  ASSERT_TRUE(QFile::exists(GetSettingsFileName()));
  EXPECT_FALSE(ReadSettings().contains(QStringLiteral("\"Server\"")));
  page->ServerStatusBox()->click();
  LeaveSettings(form);

  TqvkServerBoxItem *item = form->MainFrame()->ServerList()->Get(0);
  item->SelectHost(QStringLiteral("localhost"));
  const QString port = QString::number(serverrun::FreePort());
  item->SetPort(port);
  item->StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return item->Status() == SHR_Runned; }));
  // The notice about running servers shows once per opening of the page.
  page = OpenSettings(form);
  Expect(true);
  page->DefaultUseHTTPSBox()->click();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Информация"));
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Изменение не повлияет на запущенные серверы!\nДля применения изменений к уже "
                                           "запущенным серверам перезапустите их."));
  page->DefaultUseHTTPSBox()->click();
  EXPECT_EQ(FAsked.size(), 1);
  LeaveSettings(form);

  FForm.reset();
  EXPECT_TRUE(ReadSettings().contains(QStringLiteral("\"Server\""))) << ReadSettings().toStdString();
  form = Start();
  TGXServerBox *box = form->MainFrame()->ServerList();
  ASSERT_EQ(box->Count(), 1);
  TqvkServerBoxItem *restored = box->Get(0);
  EXPECT_TRUE(WaitFor([&] { return restored->Status() == SHR_Runned; }));
  EXPECT_EQ(restored->Port(), port);
  EXPECT_EQ(restored->Host(), QStringLiteral("localhost"));
  nettest::TClient client(port.toInt());
  EXPECT_TRUE(client.Connected());
}

TEST_F(GuiTest, ParametersNobodyConsumesKeepTheStoredSettings) {
  // Such a command line applies the saved list and turns saving on, although the window's
  // settings were never read at start: they are read before anything is saved.
  WriteSettings(QStringLiteral("{\"Language\":\"\",\"Window\":\"True\",\"Width\":390,\"Height\":300,\"Top\":5,\"Left\":5,"
                               "\"Status\":\"False\",\"UseSSL\":\"True\",\"RootCA\":\"/x/root.crt\",\"PrivateKey\":\"/x/k.key\","
                               "\"Certificate\":\"/x/c.crt\",\"TestPassword\":\"zorro\"}"));
  TMainForm *form = Start({QStringLiteral("stray")});
  EXPECT_FALSE(form->Settings()->NotSave());
  FForm.reset();
  const QString text = ReadSettings();
  EXPECT_EQ(Key(text, "UseSSL"), QStringLiteral("True"));
  EXPECT_EQ(Key(text, "RootCA"), QStringLiteral("/x/root.crt"));
  EXPECT_EQ(Key(text, "Window"), QStringLiteral("True"));
  EXPECT_EQ(Key(text, "TestPassword"), QStringLiteral("zorro"));
}

} // namespace
