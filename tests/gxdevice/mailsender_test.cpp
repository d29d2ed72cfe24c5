// The SMTP sender against a small SMTP server on 127.0.0.1: plain when encryption is not chosen,
// STARTTLS or TLS from the first byte when it is, with the certificate and the host name checked.
#include "nettest.h"
#include "smtplistener.h"
#include "uMailSender.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nettest::TSmtpListener;

namespace {

// Holds one mail's attachment on disk. The mail carries only the path, and the temporary folder is
// removed with the fixture, so the fixture has to live until the sending is over.
struct TMailFixture {
  QTemporaryDir Dir;
  QString File;
  QByteArray Bytes;
  TMailFixture() {
    File = Dir.filePath(QStringLiteral("240101120000_qr.jpg"));
    // The length is given because the data holds a zero byte, where a plain C string would end: 4
    // + 15 + 3 = 22 bytes.
    Bytes = QByteArray("\xFF\xD8\xFF\xE0 picture bytes \x00\x01\x02", 22);
    QFile f(File);
    if (f.open(QIODevice::WriteOnly)) f.write(Bytes);
  }
  TMailSenderText Mail(int aPort, bool aSSL) const {
    TMailSenderText m;
    m.Host = QStringLiteral("127.0.0.1");
    m.User = QStringLiteral("sender");
    // Non-Latin letters, a semicolon, an equals sign and a quote show whether the password
    // survives encoding on its way to the server.
    m.Password = QStringLiteral("пароль;=\"x");
    m.From = QStringLiteral("gx@test.local");
    m.Subject = QStringLiteral("QR-code");
    m.AddrEmail = QStringLiteral("to@test.local");
    m.AttachFile = File;
    m.Port = aPort;
    m.IsSSL = aSSL;
    return m;
  }
};

} // namespace

TEST(MailSender, PlainWhenEncryptionIsNotChosenEvenWhereTheServerOffersStartTls) {
  // The certificate names the address the mail connects to, so the host name check can succeed.
  nettest::TTestCert cert("IP:127.0.0.1");
  ASSERT_TRUE(cert.Valid());
  TSmtpListener server(TSmtpListener::smStartTls, cert.CertFile(), cert.KeyFile());
  ASSERT_TRUE(server.Started());
  TMailFixture f;
  QString why;
  // The mail is dated by the clock it is sent with.
  const TqvkManualClock clock(EncodeDateTime(2026, 3, 16, 10, 20, 30, 0));
  ASSERT_TRUE(SendMailSMTP(f.Mail(server.Port(), false), &why, clock)) << why.toStdString();
  ASSERT_EQ(server.Mails().size(), 1);
  const nettest::TReceivedMail m = server.Mails().first();
  EXPECT_FALSE(m.Encrypted);
  EXPECT_EQ(m.From, QStringLiteral("gx@test.local"));
  EXPECT_EQ(m.Recipients, QStringList{QStringLiteral("to@test.local")});
  EXPECT_EQ(m.Header(QStringLiteral("Subject")), QStringLiteral("QR-code"));
  // Compared only up to the seconds, because the zone offset that follows depends on the machine
  // running the test.
  EXPECT_TRUE(m.Header(QStringLiteral("Date")).startsWith(QStringLiteral("Mon, 16 Mar 2026 10:20:30 ")))
      << m.Header(QStringLiteral("Date")).toStdString();
  EXPECT_EQ(m.Header(QStringLiteral("From")), QStringLiteral("<gx@test.local>"));
  EXPECT_EQ(m.Header(QStringLiteral("To")), QStringLiteral("<to@test.local>"));
  EXPECT_EQ(m.User, QStringLiteral("sender"));
  EXPECT_EQ(m.Password, QStringLiteral("пароль;=\"x"));
  QString name;
  QByteArray bytes;
  ASSERT_TRUE(m.Attachment(name, bytes));
  EXPECT_EQ(name, QStringLiteral("240101120000_qr.jpg"));
  // A byte for byte comparison, which also catches an attachment cut at its zero byte.
  EXPECT_EQ(bytes, f.Bytes);
}

TEST(MailSender, EncryptedByStartTlsOrFromTheFirstByteWithTheCertificateChecked) {
  nettest::TTestCert cert("IP:127.0.0.1");
  ASSERT_TRUE(cert.Valid());
  for (TSmtpListener::TMode mode : {TSmtpListener::smStartTls, TSmtpListener::smImplicitTls}) {
    SCOPED_TRACE(int(mode));
    TSmtpListener server(mode, cert.CertFile(), cert.KeyFile());
    ASSERT_TRUE(server.Started());
    TMailFixture f;
    TMailSenderText mail = f.Mail(server.Port(), true);
    // The server's own certificate file is given as the authority, so the check passes without
    // touching the system's store.
    mail.CAFile = cert.CertFile();
    // The listener's port is picked at run time, so the sender has to be told that this port
    // expects TLS from the first byte. In the STARTTLS pass the field keeps its default.
    if (mode == TSmtpListener::smImplicitTls) mail.ImplicitTlsPort = server.Port();
    QString why;
    ASSERT_TRUE(SendMailSMTP(mail, &why, TqvkClock::System())) << why.toStdString();
    ASSERT_EQ(server.Mails().size(), 1);
    const nettest::TReceivedMail m = server.Mails().first();
    EXPECT_TRUE(m.Encrypted);
    // An older protocol version fails the test even if the mail arrives.
    EXPECT_TRUE(m.TlsVersion == QLatin1String("TLSv1.2") || m.TlsVersion == QLatin1String("TLSv1.3")) << m.TlsVersion.toStdString();
    EXPECT_EQ(m.User, QStringLiteral("sender"));
    QString name;
    QByteArray bytes;
    ASSERT_TRUE(m.Attachment(name, bytes));
    EXPECT_EQ(bytes, f.Bytes);
  }
}

// Each case spoils one condition and keeps the others valid, so a refusal can be traced to that
// condition: no STARTTLS offered, an authority not given, or a name that does not match.
TEST(MailSender, EncryptionChosenRefusesWhatCannotBeTrusted) {
  nettest::TTestCert good("IP:127.0.0.1");
  nettest::TTestCert otherName("DNS:mail.example");
  ASSERT_TRUE(good.Valid() && otherName.Valid());
  struct TCase {
    const char *Name;
    TSmtpListener::TMode Mode;
    // Points at the certificates above, which therefore have to outlive the loop.
    const nettest::TTestCert *ServerCert;
    QString Trusted;
  } cases[] = {
      {"server without STARTTLS", TSmtpListener::smPlain, &good, good.CertFile()},
      {"certificate of no trusted authority", TSmtpListener::smStartTls, &good, QString()},
      {"certificate for another host name", TSmtpListener::smStartTls, &otherName, otherName.CertFile()},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TSmtpListener server(c.Mode, c.ServerCert->CertFile(), c.ServerCert->KeyFile());
    ASSERT_TRUE(server.Started());
    TMailFixture f;
    TMailSenderText mail = f.Mail(server.Port(), true);
    mail.CAFile = c.Trusted;
    QString why;
    EXPECT_FALSE(SendMailSMTP(mail, &why, TqvkClock::System()));
    EXPECT_FALSE(why.isEmpty());
    // The refusal has to come before the message is handed over; falling back to plain sending
    // would leave a mail here.
    EXPECT_TRUE(server.Mails().isEmpty());
  }
}

TEST(MailSender, FieldChecksAndAddresses) {
  TMailSenderText m;
  m.Host = QStringLiteral("h");
  m.User = QStringLiteral("u");
  m.Password = QStringLiteral("p");
  m.From = QStringLiteral("f@x.ru");
  m.Subject = QStringLiteral("QR-code");
  m.AddrEmail = QStringLiteral("t@x.ru");
  m.Port = 25;
  EXPECT_EQ(CheckMailSenderText(m), 0);
  // The order matters: the check answers with the field's position counted from one, so a blank
  // Subject at index 4 gives 5.
  QString TMailSenderText::*fields[] = {&TMailSenderText::Host, &TMailSenderText::User, &TMailSenderText::Password,
                                        &TMailSenderText::From, &TMailSenderText::Subject, &TMailSenderText::AddrEmail};
  for (int i = 0; i < 6; ++i) {
    TMailSenderText c = m;
    // Spaces alone count as an empty field.
    c.*fields[i] = QStringLiteral("  ");
    EXPECT_EQ(CheckMailSenderText(c), i + 1);
  }
  TMailSenderText noPort = m;
  // Zero means no port; its code 7 follows the six text fields.
  noPort.Port = 0;
  EXPECT_EQ(CheckMailSenderText(noPort), 7);
  EXPECT_EQ(MailCheckText(7), QStringLiteral("(не задан порт)"));

  EXPECT_TRUE(IsValidMailAddress(QStringLiteral("a.b-c@mail.example.ru")));
  // The boundary of the part before the @: 99 characters pass, 100 do not.
  EXPECT_TRUE(IsValidMailAddress(QString(99, QLatin1Char('a')) + QStringLiteral("@x.ru")));
  EXPECT_FALSE(IsValidMailAddress(QString(100, QLatin1Char('a')) + QStringLiteral("@x.ru")));
  // The domain needs a dot, and its last part has limits too: one letter is too short, nine pass,
  // ten are too many.
  EXPECT_FALSE(IsValidMailAddress(QStringLiteral("user@localhost")));
  EXPECT_FALSE(IsValidMailAddress(QStringLiteral("user@x.r")));
  EXPECT_TRUE(IsValidMailAddress(QStringLiteral("user@x.abcdefghi")));
  EXPECT_FALSE(IsValidMailAddress(QStringLiteral("user@x.abcdefghij")));
}
