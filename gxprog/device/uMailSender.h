#pragma once
// Sends one mail with one attached file straight to an SMTP server (libcurl). The QR window mails
// its pictures through it.
//
// Encryption: with IsSSL the connection must be encrypted or nothing is sent - TLS from the first
// byte on port 465 (implicit TLS, ImplicitTlsPort), STARTTLS on any other port, TLS 1.2 or later, the server's
// certificate checked against the trusted authorities and its name against Host. Without IsSSL
// the conversation is plain, as the settings say.
#include <QString>

#include <atomic>

#include "qvkClock.h"

struct TMailSenderText {
  QString Host;
  QString User;
  QString Password;
  QString From;
  QString Subject;
  QString Text;
  QString AddrEmail;
  QString AttachFile;
  int Port = 0;
  bool IsSSL = false;
  bool NoEhlo = false;
  // Trusted authorities (a PEM file); empty means the system's store.
  QString CAFile;
  // The port that speaks TLS from the first byte (SMTPS); every other port upgrades by STARTTLS.
  int ImplicitTlsPort = 465;
};

// 0 when the record can be sent; else the first missing part: 1 host, 2 user, 3 password,
// 4 sender, 5 subject, 6 recipient (each blank after trimming), 7 port (0).
int CheckMailSenderText(const TMailSenderText &aText);
// The text the check's code stands for ("(не задано имя сервера)", ...); empty for 0.
QString MailCheckText(int aErrorCode);
// Whether a text is a mail address as the settings and the recipient box accept it.
bool IsValidMailAddress(const QString &aAddress);

// Sends the mail, dated by aClock; false with the reason in vError (the library's or the server's
// words). aStop, when given, may be set from another thread: the conversation ends within a moment
// (*vStopped true then; whether the server already took the mail is not known).
bool SendMailSMTP(const TMailSenderText &aText, QString *vError, const TqvkClock &aClock,
                  const std::atomic<bool> *aStop = nullptr, bool *vStopped = nullptr);
