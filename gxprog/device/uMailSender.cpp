/*
 * Builds one mail as a libcurl MIME message and sends it with a single blocking transfer.
 * SendMailSMTP first refuses line breaks and impossible ports, then loads address, encryption,
 * login, envelope, headers, body and attachment into one easy handle and performs it.
 * CheckMailSenderText and MailCheckText form a separate pair, a code and its wording, which
 * SendMailSMTP does not call itself. The recipient list, header list and MIME tree are referenced
 * by the handle, not copied, so they must stay alive until the transfer has returned.
 */
#include "uMailSender.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "codepage.h"

namespace {

struct TCurlFree {
  void operator()(CURL *c) const { curl_easy_cleanup(c); }
  void operator()(curl_mime *m) const { curl_mime_free(m); }
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

void Append(std::unique_ptr<curl_slist, TCurlFree> &vList, const QByteArray &aLine) {
  // Append returns the head of the list, or null on failure with the old list untouched. For a
  // non-empty list the head is the pointer already owned, so it is released before the reset;
  // otherwise the reset would free the list it is about to hold.
  curl_slist *next = curl_slist_append(vList.get(), aLine.constData());
  if (next) {
    (void)vList.release();
    vList.reset(next);
  }
}

// A header value as it may travel: ASCII as it is, anything else as an encoded word.
QByteArray HeaderText(const QString &aText) {
  bool ascii = true;
  // Control characters count as unfit too, and a single unfit character turns the whole text into
  // one encoded word.
  for (QChar c : aText)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) ascii = false;
  if (ascii) return aText.toLatin1();
  return "=?UTF-8?B?" + aText.toUtf8().toBase64() + "?=";
}

// A line break in an address would start a header or a command of its own.
bool OneLine(const QString &aText) { return !aText.contains(QLatin1Char('\r')) && !aText.contains(QLatin1Char('\n')); }

QByteArray RfcDate(const TqvkClock &aClock) {
  // The C locale keeps day and month names English, as mail dates need, whatever language the user
  // runs.
  return QLocale::c().toString(DateTimeToQDateTime(aClock.WallNow()), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss t")).toLatin1();
}

QString MimeTypeOf(const QString &aFile) {
  // Only the part after the last dot counts, in any case: "shot.1.JPG" gives image/jpeg, a name
  // without a suffix the generic type.
  const QString ext = QFileInfo(aFile).suffix().toLower();
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
  if (ext == QLatin1String("png")) return QStringLiteral("image/png");
  return QStringLiteral("application/octet-stream");
}

int StopWhenAsked(void *aStop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes curl abandon the transfer with CURLE_ABORTED_BY_CALLBACK, which
  // SendMailSMTP reports through vStopped.
  return static_cast<const std::atomic<bool> *>(aStop)->load() ? 1 : 0;
}

} // namespace

int CheckMailSenderText(const TMailSenderText &aText) {
  if (aText.Host.trimmed().isEmpty()) return 1;
  if (aText.User.trimmed().isEmpty()) return 2;
  if (aText.Password.trimmed().isEmpty()) return 3;
  if (aText.From.trimmed().isEmpty()) return 4;
  if (aText.Subject.trimmed().isEmpty()) return 5;
  if (aText.AddrEmail.trimmed().isEmpty()) return 6;
  // Only zero counts as missing here; a negative port or one above 65535 passes and is refused by
  // SendMailSMTP.
  if (aText.Port == 0) return 7;
  return 0;
}

QString MailCheckText(int aErrorCode) {
  switch (aErrorCode) {
  case 1: return QStringLiteral("(не задано имя сервера)");
  case 2: return QStringLiteral("(не задан логин)");
  case 3: return QStringLiteral("(не задан пароль)");
  case 4: return QStringLiteral("(не задан адрес отправки (с какого адреса отправлять письмо))");
  case 5: return QStringLiteral("(не задана тема письма)");
  case 6: return QStringLiteral("(не задан адрес получателя письма)");
  case 7: return QStringLiteral("(не задан порт)");
  default: return QString();
  }
}

bool IsValidMailAddress(const QString &aAddress) {
  static const QRegularExpression re(
      QStringLiteral("^[-a-z0-9A-Z.,:_!]{1,99}@[-a-z0-9A-Z.]{1,99}\\.[a-z0-9A-Z]{2,9}$"));
  return re.match(aAddress).hasMatch();
}

bool SendMailSMTP(const TMailSenderText &aText, QString *vError, const TqvkClock &aClock, const std::atomic<bool> *aStop,
                  bool *vStopped) {
  if (vStopped) *vStopped = false;
  auto fail = [vError](const QString &aWhy) {
    if (vError) *vError = aWhy;
    return false;
  };
  if (!OneLine(aText.From) || !OneLine(aText.AddrEmail) || !OneLine(aText.Subject) || !OneLine(aText.Host))
    return fail(QStringLiteral("недопустимый перевод строки в адресе или теме"));
  if (aText.Port <= 0 || aText.Port > 65535) return fail(QStringLiteral("недопустимый порт"));

  static std::once_flag once;
  // Global initialisation has to precede the first handle; call_once makes simultaneous first
  // sends wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) return fail(QStringLiteral("не удалось создать SMTP-клиент"));
  CURL *c = curl.get();
  // Curl writes its detailed message here. It starts empty so that the failure path can tell
  // whether there is one.
  char errorText[CURL_ERROR_SIZE] = {0};

  // Implicit TLS has its own port; everywhere else the plain greeting is turned into TLS.
  const bool implicitTls = aText.IsSSL && aText.Port == aText.ImplicitTlsPort;
  QString host = aText.Host.trimmed();
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  const QByteArray url = (QString::fromLatin1(implicitTls ? "smtps://" : "smtp://") + host + QLatin1Char(':') +
                          QString::number(aText.Port))
                             .toUtf8();
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  // Without this curl may use signals for time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stops answering ends the send instead of holding the window for ever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit above: less than one byte a second for 60 seconds ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // A stop is seen at the next progress call (several a second, also while nothing moves).
  if (aStop) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &StopWhenAsked);
    // The cast only satisfies curl's untyped pointer; StopWhenAsked reads the flag as const. Curl
    // calls it only while NOPROGRESS is 0.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(aStop));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  const QByteArray caFile = aText.CAFile.toLocal8Bit();
  if (aText.IsSSL) {
    // CURLUSESSL_ALL makes the upgrade mandatory: a server that offers no STARTTLS fails the send
    // before login or mail text goes out.
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
  } else {
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
  }
  const QByteArray user = aText.User.toUtf8();
  const QByteArray password = aText.Password.toUtf8();
  // An empty user name leaves the credentials unset, so no login is attempted.
  if (!aText.User.isEmpty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
  }

  const QByteArray from = "<" + aText.From.trimmed().toUtf8() + ">";
  const QByteArray to = "<" + aText.AddrEmail.trimmed().toUtf8() + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
  std::unique_ptr<curl_slist, TCurlFree> recipients;
  Append(recipients, to);
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());

  std::unique_ptr<curl_slist, TCurlFree> headers;
  Append(headers, "Date: " + RfcDate(aClock));
  Append(headers, "From: " + from);
  Append(headers, "To: " + to);
  Append(headers, "Subject: " + HeaderText(aText.Subject));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, TCurlFree> mime(curl_mime_init(c));
  curl_mimepart *body = curl_mime_addpart(mime.get());
  // The charset named in the part's type must agree with the bytes produced here; changing one
  // means changing the other.
  const QByteArray bodyText = CodePage::StringToAnsi(aText.Text);
  curl_mime_data(body, bodyText.constData(), size_t(bodyText.size()));
  curl_mime_type(body, "text/plain; charset=windows-1251");
  const QByteArray attachPath = aText.AttachFile.toLocal8Bit();
  const QByteArray attachName = QFileInfo(aText.AttachFile).fileName().toUtf8();
  const QByteArray attachType = MimeTypeOf(aText.AttachFile).toLatin1();
  // With no file named, or a path that is not a regular file, the mail goes out as text alone and
  // this is no error.
  if (!aText.AttachFile.isEmpty() && QFileInfo(aText.AttachFile).isFile()) {
    curl_mimepart *part = curl_mime_addpart(mime.get());
    if (curl_mime_filedata(part, attachPath.constData()) != CURLE_OK)
      return fail(QStringLiteral("не удалось прочитать файл ") + aText.AttachFile);
    curl_mime_filename(part, attachName.constData());
    curl_mime_type(part, attachType.constData());
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK && vStopped) *vStopped = true;
  if (rc != CURLE_OK) {
    // Curl's own buffer often holds the server's words, so it is preferred; the general text for
    // the code is the fallback.
    QString why = QString::fromUtf8(errorText).trimmed();
    if (why.isEmpty()) why = QString::fromUtf8(curl_easy_strerror(rc));
    return fail(why);
  }
  return true;
}
