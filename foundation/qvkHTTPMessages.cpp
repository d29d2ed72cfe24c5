/*
 * Turns HTTP heads from received bytes into field lists and back into text for sending, and reads
 * the bodies that follow them. A received message goes through WriteHeader, which finds the head
 * in the socket's buffer, builds a request or response header from it and settles the body length.
 * WriteData then reads the body by that length, so WriteHeader has to run first. Headers keep
 * their fields as "Name: value" lines, while the first line and the cookies live in members and
 * lists of their own and are put together again in GetHeaderText. When a head is parsed, the
 * fields are loaded before the first line, because reading a request line looks at the Host field.
 * Bytes and strings are converted through the ANSI code page.
 */
#include "qvkHTTPMessages.h"

#include <QDebug>

#include <cerrno>
#include <utility>

#include "QVKbase64.h"
#include "codepage.h"
#include "qvkRFCDateTime.h"

namespace {

const QLatin1String KCRLF("\r\n");

// Standard reason phrases by status class; index = code - 100 * class.
const char *const KPhrases1[] = {"Continue", "Switching Protocol", "Processing", "Early Hints"};
const char *const KPhrases2[] = {"OK",         "Created",       "Accepted",       "Non-Authoritative Information",
                                 "No Content", "Reset Content", "Partial Content"};
const char *const KPhrases3[] = {"Multiple Choice", "Moved Permanently", "Found",
                                 "See Other",       "Not Modified",      "Use Proxy",
                                 "Switch Proxy",    "Temporary Redirect", "Permanent Redirect"};
// The position in the array is the status code, so a phrase can be added at the end but not in
// between. The list stops at 417; a code such as 429 has index 29 and gets no phrase.
const char *const KPhrases4[] = {"Bad Request",
                                 "Unauthorized",
                                 "Payment Required",
                                 "Forbidden",
                                 "Not Found",
                                 "Method Not Allowed",
                                 "Not Acceptable",
                                 "Proxy Authentication Required",
                                 "Request Timeout",
                                 "Conflict",
                                 "Gone",
                                 "Length Required",
                                 "Precondition Failed",
                                 "Request Entity Too Large",
                                 "Request-URI Too Long",
                                 "Unsupported Media Type",
                                 "Requested Range Not Satisfiable",
                                 "Expectation Failed"};
const char *const KPhrases5[] = {"Internal Server Error", "Not Implemented",     "Bad Gateway",
                                 "Service Unavailable",   "Gateway Timeout",     "HTTP Version Not Supported"};

// Keeps the length beside the pointer, so an index can be checked before the array is read.
struct TPhraseClass {
  const char *const *Phrases;
  int Count;
};
// Ordered by status class, with class 1 at index 0. Code 404 gives class 4, entry 3, and there
// index 4, "Not Found".
const TPhraseClass KPhraseClasses[] = {
    {KPhrases1, int(std::size(KPhrases1))}, {KPhrases2, int(std::size(KPhrases2))},
    {KPhrases3, int(std::size(KPhrases3))}, {KPhrases4, int(std::size(KPhrases4))},
    {KPhrases5, int(std::size(KPhrases5))},
};

// Dropped when a header is copied into a request (CopyAsRequest).
const char *const KResponseOnlyFields[] = {"Accept-Ranges", "Age",      "Allow",       "Alternates",
                                           "Content-Base",  "ETag",     "Location",    "Public",
                                           "Proxy-Authenticate", "Retry-After", "Server", "Vary",
                                           "WWW-Authenticate"};
// Dropped when a header is copied into a response (CopyAsResponse).
const char *const KRequestOnlyFields[] = {
    "Accept",           "Accept-Charset",      "Accept-Encoding", "Accept-Language", "Authorization",
    "Expect",           "From",                "Host",            "If-Match",        "If-Modified-Since",
    "If-None-Match",    "If-Range",            "If-Unmodified-Since", "Max-Forwards", "Proxy-Authorization",
    "Range",            "TE",                  "Referer",         "User-Agent"};

struct TContentType {
  const char *Ext;
  const char *Type;
};
// Extensions must be written in lower case and with their dot, because FileExtToContentType lowers
// its argument and compares the whole string.
const TContentType KContentTypes[] = {
    {".aac", "audio/aac"},
    {".abw", "application/x-abiword"},
    {".arc", "application/octet-stream"},
    {".bin", "application/octet-stream"},
    {".avi", "video/x-msvideo"},
    {".azw", "application/vnd.amazon.ebook"},
    {".bz", "application/x-bzip"},
    {".bz2", "application/x-bzip2"},
    {".csh", "application/x-csh"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".doc", "application/msword"},
    {".eot", "application/vnd.ms-fontobject"},
    {".epub", "application/epub+zip"},
    {".gif", "image/gif"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/x-icon"},
    {".ics", "text/calendar"},
    {".jar", "application/java-archive"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "application/javascript"},
    {".json", "application/json"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".mpeg", "video/mpeg"},
    {".mpkg", "application/vnd.apple.installer+xml"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".oga", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".ogx", "application/ogg"},
    {".otf", "font/otf"},
    {".png", "image/png"},
    {".pdf", "application/pdf"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".rar", "application/x-rar-compressed"},
    {".rtf", "application/rtf"},
    {".sh", "application/x-sh"},
    {".svg", "image/svg+xml"},
    {".swf", "application/x-shockwave-flash"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ts", "video/vnd.dlna.mpeg-tts"},
    {".ttf", "font/ttf"},
    {".vsd", "application/vnd.visio"},
    {".wav", "audio/x-wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xhtml", "application/xhtml+xml"},
    {".xls", "application/vnd.ms-excel"},
    {".xml", "application/xml"},
    {".xul", "application/vnd.mozilla.xul+xml"},
    {".zip", "application/zip"},
    {".3gp", "video/3gpp"},
    {".3g2", "video/3gpp2"},
    {".7z", "application/x-7z-compressed"},
};

QStringList FieldNames(const char *const *aNames, size_t aCount) {
  QStringList l;
  for (size_t i = 0; i < aCount; ++i) l << QLatin1String(aNames[i]);
  return l;
}

// The argument type picks the direction: bytes become text, text becomes bytes.
QString Ansi(const QByteArray &aBytes) { return CodePage::AnsiToString(aBytes); }
QByteArray Ansi(const QString &aText) { return CodePage::StringToAnsi(aText); }
QString Trim(const QString &S) { return TqvkCustomStrings::Trim(S); }

// The value 0 to 15, or -1 for any other character, so callers test for ">= 0" before using it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII bytes can be widened as Latin-1 without a code page conversion. The cast to uchar matters
// where char is signed: 0xE9 would be negative there and pass as below 0x80. Empty input counts as
// ASCII.
bool IsAscii(QByteArrayView aBytes) {
  for (const char c : aBytes)
    if (uchar(c) >= 0x80) return false;
  return true;
}

// The code-page text of some bytes, appended.
void AppendAnsi(QString &vText, QByteArrayView aBytes) {
  if (IsAscii(aBytes))
    vText.append(QLatin1StringView(aBytes.data(), aBytes.size()));
  else
    vText.append(Ansi(aBytes.toByteArray()));
}

// A query name or value, percent-decoded, as code-page text.
void AppendDecoded(QString &vText, QByteArrayView aBytes) {
  // DecodeURL needs a QByteArray of its own, so that copy is made only when there is an escape to
  // decode.
  if (aBytes.contains('%'))
    AppendAnsi(vText, TqvkHTTPHeader::DecodeURL(aBytes.toByteArray()));
  else
    AppendAnsi(vText, aBytes);
}

// Bytes at or below the blank, as the header text trims them.
QByteArrayView TrimBytes(QByteArrayView aBytes) {
  // Compared as uchar, so that bytes from 0x80 up are not taken for negative and trimmed. For
  // input made of blanks alone b reaches e and the result is empty.
  qsizetype b = 0, e = aBytes.size();
  while (b < e && uchar(aBytes[b]) <= 32) ++b;
  while (e > b && uchar(aBytes[e - 1]) <= 32) --e;
  return aBytes.sliced(b, e - b);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TqvkHTTPCookies::TqvkHTTPCookies(QObject *aParent) : TqvkCustomNameValueList(aParent) {
  // The same separator as in GetTextStr and in the join that TakeCookieFields makes; the three
  // have to stay alike.
  SetLineBreak(QStringLiteral("; "));
  SetTrimText(true);
  SetCaseSensitive(false);
}

QString TqvkHTTPCookies::GetTextStr() const { return ToStringList().join(QStringLiteral("; ")); }

TqvkHTTPParams::TqvkHTTPParams(QObject *aParent) : TqvkCustomNameValueList(aParent) {
  SetLineBreak(QStringLiteral("&"));
  SetCaseSensitive(false);
  SetTrimText(true);
  // Set in place: a new list has no lines to split again (one is made for every request).
  FTrimSymbols = QStringLiteral("&");
}

QString TqvkHTTPParams::GetTextStr() const {
  // An empty list gives no "?", so a URI without parameters does not end in a dangling separator.
  const QString s = ToStringList().join(QLatin1Char('&'));
  return (FAddURISeparator && Count() > 0) ? QLatin1Char('?') + s : s;
}

void TqvkHTTPParams::SetQuery(const QByteArray &aQuery) { SetQuery(QByteArrayView(aQuery)); }

// Replaces all parameters by those of a raw query without its "?". Splitting comes before
// decoding, so an escaped "%26" is not taken for a separator here. For example "a=1&&b&c=%41" adds
// "a=1", "b=" and "c=A"; the empty piece is skipped. A "+" stays a "+".
void TqvkHTTPParams::SetQuery(QByteArrayView aQuery) {
  BeginUpdate();
  Clear();
  // Split at "&" in place: only the line of each parameter is made.
  const QByteArrayView query(aQuery);
  // Just a hint, capped so that a query full of "&" does not reserve memory by their number. The
  // loop itself has no such limit.
  SetCapacity(int(std::min<qsizetype>(query.count('&') + 1, 64)));
  QString line;
  for (qsizetype from = 0; from < query.size();) {
    qsizetype amp = query.indexOf('&', from);
    if (amp < 0) amp = query.size();
    const QByteArrayView piece = query.sliced(from, amp - from);
    // Moved on before the test for an empty piece, otherwise "&&" would loop forever. After the
    // last piece it lies past the end, which stops the loop.
    from = amp + 1;
    if (piece.isEmpty()) continue;
    const qsizetype eq = piece.indexOf('=');
    // Both branches must build the same "name=value" form; this one just saves the decoding and
    // the conversion.
    if (!piece.contains('%') && IsAscii(piece)) {
      // Nothing to decode: the line is the piece itself ("=" added to a bare name).
      line = QString::fromLatin1(piece);
      if (eq < 0) line += QLatin1Char('=');
    } else {
      line = QString();
      AppendDecoded(line, eq < 0 ? piece : piece.first(eq));
      line += QLatin1Char('=');
      if (eq >= 0) AppendDecoded(line, piece.sliced(eq + 1));
    }
    Add(line);
  }
  EndUpdate();
}

// ---------------------------------------------------------------------------------------------

TqvkHTTPHeader::TqvkHTTPHeader(QObject *aParent) : TqvkCustomNameValueList(aParent) {
  // Must come first: Clear adds a Connection field, which needs the ":" separator set here. As no
  // keep-alive is set yet, a header made this way starts with "Connection: close".
  InitHeader();
  TqvkHTTPHeader::Clear();
}

// Leaves out Clear and with it the Connection field, for a header whose lines are about to be
// loaded from received bytes.
TqvkHTTPHeader::TqvkHTTPHeader(TBare) { InitHeader(); }

TqvkHTTPHeader::~TqvkHTTPHeader() = default;

// Creates the list on first use, even through a const header. Code that just wants to know whether
// there are cookies tests FCookies instead, to avoid making one. The header keeps ownership.
TqvkHTTPCookies *TqvkHTTPHeader::Cookies() const {
  if (!FCookies) FCookies = std::make_unique<TqvkHTTPCookies>();
  return FCookies.get();
}

void TqvkHTTPHeader::InitHeader() {
  SetNameValueSeparator(QLatin1Char(':'));
  SetCaseSensitive(false);
  SetTrimText(true);
  // Made when first asked for: most requests carry no cookie.
  FCookies.reset();
  // -1 stands for "not given" in both. UpdateConnection treats a keep-alive of 0 or less as a
  // connection to be closed.
  FKeepAlive = -1;
  FKeepAliveMax = -1;
  FAddConnection = true;
  FCookieName.clear();
  FVersion = "1.1";
}

// Calls the base Clear by name. The virtual Clear would also wipe the first-line data of derived
// headers and could add a Connection field.
void TqvkHTTPHeader::ClearFields() {
  TqvkCustomNameValueList::Clear();
  if (FCookies) FCookies->Clear();
}

// FKeepAlive and FKeepAliveMax survive, so the Connection field comes back with the same setting
// after the other fields are gone.
void TqvkHTTPHeader::Clear() {
  ClearFields();
  FLastError = 0;
  FVersion = "1.1";
  if (FAddConnection) UpdateConnection();
}

void TqvkHTTPHeader::SetKeepAlive(int Value) {
  FKeepAlive = Value;
  UpdateConnection();
}

void TqvkHTTPHeader::SetKeepAliveMax(int Value) {
  FKeepAliveMax = Value;
  UpdateConnection();
}

// Writes the two keep-alive fields from the members. A timeout of 15 with a maximum of 100 gives
// "timeout=15, max=100"; with the maximum still at -1 it gives "15". ReadKeepAlive understands
// both forms.
void TqvkHTTPHeader::UpdateConnection() {
  if (FKeepAlive <= 0) {
    SetValuesEx(QStringLiteral("Connection"), QStringLiteral("close"));
    SetValuesEx(QStringLiteral("Keep-Alive"), QString());
    return;
  }
  SetValuesEx(QStringLiteral("Connection"), QStringLiteral("Keep-Alive"));
  if (FKeepAliveMax < FKeepAlive)
    SetValuesEx(QStringLiteral("Keep-Alive"), QString::number(FKeepAlive));
  else
    SetValuesEx(QStringLiteral("Keep-Alive"),
                QStringLiteral("timeout=%1, max=%2").arg(FKeepAlive).arg(FKeepAliveMax));
}

// Returns a view into the stored line, valid until that line is changed or removed. In a line
// without a separator indexOf gives -1, so the view starts at 0 and covers the whole line.
QStringView TqvkHTTPHeader::ValueAt(int aIndex) const {
  const QString &line = FList[aIndex].FString;
  QStringView v = QStringView(line).sliced(line.indexOf(NameValueSeparator()) + 1);
  qsizetype b = 0, e = v.size();
  while (b < e && v[b].unicode() <= 32) ++b;
  while (e > b && v[e - 1].unicode() <= 32) --e;
  return v.sliced(b, e - b);
}

QStringView TqvkHTTPHeader::TrimmedValue(const QString &aName) const {
  const int i = IndexOfName(aName);
  return i < 0 ? QStringView() : ValueAt(i);
}

// A missing field gives a null string, a field without a value an empty one that is not null, so
// callers can tell the two apart with isNull.
QString TqvkHTTPHeader::GetValuesEx(const QString &aName) const {
  // The value trimmed in place: one copy of it, none of the line.
  const int i = IndexOfName(aName);
  if (i < 0) return QString();
  const QStringView v = ValueAt(i);
  if (v.isEmpty()) return QString(QLatin1String(""));
  return v.toString();
}

// An empty value removes the field, and this is how UpdateConnection, UpdateRange and RemoveFields
// drop one. Trimming comes first, so a value of blanks counts as empty. One call deletes one
// matching line.
void TqvkHTTPHeader::SetValuesEx(const QString &aName, const QString &aValue) {
  const QString name = Trim(aName);
  const QString value = Trim(aValue);
  if (value.isEmpty()) {
    const int i = IndexOfName(name);
    if (i >= 0) Delete(i);
    return;
  }
  Add(name + QLatin1String(": ") + value);
}

// Gives local time: the parsed date is taken as GMT and shifted by the local bias. Without a Date
// field the result is 0.
TDateTime TqvkHTTPHeader::GetDate() const {
  const QString s = GetValuesEx(QStringLiteral("Date"));
  if (s.isEmpty()) return 0;
  int bias = 0;
  const TDateTime gmt = TqvkRFCDateTime::RFCToDateTime(s, bias);
  return TqvkRFCDateTime::DateTimeZone(gmt, TqvkRFCDateTime::GetTimeZoneBias());
}

void TqvkHTTPHeader::SetDate(TDateTime Value) {
  // Value is local time. The bias is in minutes and becomes a fraction of a day: 120 takes 120 /
  // 1440, two hours, off. The cast to double keeps that fraction.
  const TDateTime gmt = Value - double(TqvkRFCDateTime::GetTimeZoneBias()) / MinsPerDay;
  SetValuesEx(QStringLiteral("Date"), TqvkRFCDateTime::DateTimeToRFC(gmt, 0, true));
}

// Reads an int: a missing field, text that is no number and a value above 2147483647 all give 0.
// WriteData does not use this but takes the length as 64 bits.
int TqvkHTTPHeader::GetContentLength() const {
  bool ok = false;
  const int v = GetValuesEx(QStringLiteral("Content-Length")).toInt(&ok);
  return ok ? v : 0;
}

// Zero or less removes the field, so "Content-Length: 0" cannot be written through this setter.
void TqvkHTTPHeader::SetContentLength(int Value) {
  SetValuesEx(QStringLiteral("Content-Length"), Value > 0 ? QString::number(Value) : QString());
}

// Starts with CR LF because it is appended to the field text, which GetHeaderText expects to end
// without a line break. With no cookies nothing is added, not even the break. FCookieName comes
// from the derived constructors.
QString TqvkHTTPHeader::GetCookieText() const {
  if (!FCookies || FCookies->Count() == 0) return QString();
  return KCRLF + FCookieName + QLatin1String(": ") + FCookies->ToStringList().join(QStringLiteral("; "));
}

QString TqvkHTTPHeader::GetHeaderText() const { return Text(); }

QStringList TqvkHTTPHeader::SplitFirstLine(const QString &aLine) const {
  return Trim(aLine).split(QLatin1Char(' '));
}

void TqvkHTTPHeader::SetFieldLines(const QString &aText) {
  // Switched off while received fields are loaded, so that a Clear reached on the way does not add
  // a Connection field the peer never sent. The old setting is put back afterwards.
  const bool addConnection = FAddConnection;
  FAddConnection = false;
  BeginUpdate();
  ClearFields();
  // The platform text split, line by line, through the name/value rule.
  QString text = aText;
  TrimLine(text);
  TStringList lines;
  lines.SetText(text);
  AddLines(lines.ToStringList());
  EndUpdate();
  FAddConnection = addConnection;
  ReadKeepAlive();
}

// Takes lines already split, from index aFrom on; FromHeadLines passes 1 to step over the request
// line. aFrom must not exceed the number of lines.
void TqvkHTTPHeader::SetFieldLines(const QList<QByteArray> &aLines, qsizetype aFrom) {
  const bool addConnection = FAddConnection;
  FAddConnection = false;
  BeginUpdate();
  ClearFields();
  QStringList lines;
  lines.reserve(aLines.size() - aFrom);
  for (qsizetype i = aFrom; i < aLines.size(); ++i) lines << Ansi(aLines[i]);
  AddLines(lines);
  EndUpdate();
  FAddConnection = addConnection;
  ReadKeepAlive();
}

// Sets the members directly and not through SetKeepAlive, which would rewrite the received fields.
// "timeout=15, max=100" gives 15 and 100, a lone "15" gives 15. With "Connection: keep-alive" but
// no Keep-Alive field both stay at -1, as does a number that cannot be read.
void TqvkHTTPHeader::ReadKeepAlive() {
  FKeepAlive = -1;
  FKeepAliveMax = -1;
  if (TrimmedValue(QStringLiteral("Connection")).compare(QLatin1String("keep-alive"), Qt::CaseInsensitive) != 0)
    return;
  QString ka = GetValuesEx(QStringLiteral("Keep-Alive"));
  ka.remove(QLatin1Char(' '));
  const QStringList items = ka.split(QLatin1Char(','), Qt::SkipEmptyParts);
  auto valueOf = [](const QString &aItem) {
    const qsizetype eq = aItem.indexOf(QLatin1Char('='));
    bool ok = false;
    const int v = (eq < 0 ? aItem : aItem.mid(eq + 1)).toInt(&ok);
    return ok ? v : -1;
  };
  if (items.size() == 1) {
    FKeepAlive = valueOf(items[0]);
  } else if (items.size() >= 2) {
    for (const QString &item : items) {
      if (item.startsWith(QLatin1String("timeout"), Qt::CaseInsensitive)) FKeepAlive = valueOf(item);
      else if (item.startsWith(QLatin1String("max"), Qt::CaseInsensitive)) FKeepAliveMax = valueOf(item);
    }
  }
}

// Fields go first and the first line second. Clear wipes the method, URI or status in derived
// headers, so it must not run after they were parsed, and ParseFirstLine of a request needs the
// Host field in place.
void TqvkHTTPHeader::SetHeaderText(const QString &Value) {
  if (FCookies) FCookies->Clear();
  const qsizetype lb = Value.indexOf(KCRLF);
  if (lb < 0) return; // a single line is not parsed
  const QString fields = Value.mid(lb + 2);
  if (fields.isEmpty())
    Clear();
  else
    SetFieldLines(fields);
  const QStringList parts = SplitFirstLine(Value.left(lb));
  bool parsedTrue = false;
  if (parts.size() == 2 || parts.size() == 3) parsedTrue = ParseFirstLine(parts);
  // A false result, as a request line with a version gives, moves the cookie fields into the
  // cookie list; after a true one they stay among the ordinary fields.
  if (!parsedTrue) TakeCookieFields();
}

void TqvkHTTPHeader::TakeCookieFields() {
  if (FCookieName.isEmpty()) return;
  // The cookie fields go into the cookie list.
  for (int i = IndexOfName(FCookieName); i >= 0; i = IndexOfName(FCookieName)) {
    // The index is looked up afresh on every pass, because deleting a line shifts those behind it.
    const QString v = Trim(ValueFromIndex(i));
    Cookies()->SetText(Cookies()->Text() + QLatin1String("; ") + v);
    // Ends the loop, and keeps the cookies from being sent twice: once as a field and once through
    // GetCookieText.
    Delete(i);
  }
}

void TqvkHTTPHeader::RemoveFields(const QStringList &aNames) {
  for (const QString &n : aNames) SetValuesEx(n, QString());
}

void TqvkHTTPHeader::RemoveResponseFields() {
  RemoveFields(FieldNames(KResponseOnlyFields, std::size(KResponseOnlyFields)));
}

void TqvkHTTPHeader::RemoveRequestFields() {
  RemoveFields(FieldNames(KRequestOnlyFields, std::size(KRequestOnlyFields)));
}

// Hook for derived headers, which add their Server or User-Agent field here.
void TqvkHTTPHeader::SetDefaultFields() {}

// Copies the fields and the shared members. Source must be another object, since ClearFields would
// empty it before the copy; Assign checks this. Connection fields are taken over as they stand, so
// the flag is off during the copy and then gets the source's value.
void TqvkHTTPHeader::AssignHeader(const TqvkHTTPHeader &Source) {
  const bool addConnection = Source.FAddConnection;
  FAddConnection = false;
  BeginUpdate();
  ClearFields();
  for (int i = 0; i < Source.Count(); ++i) Add(Source.Get(i));
  EndUpdate();
  FVersion = Source.FVersion;
  FLastError = Source.FLastError;
  FKeepAlive = Source.FKeepAlive;
  FKeepAliveMax = Source.FKeepAliveMax;
  FAddDate = Source.FAddDate;
  FCookieName = Source.FCookieName;
  // If the source never made a cookie list, there is nothing to copy: ClearFields has already
  // emptied the one here.
  if (Source.FCookies) Cookies()->Assign(*Source.FCookies);
  FAddConnection = addConnection;
}

void TqvkHTTPHeader::Assign(const TStringList &Source) {
  // Catches a header handed over as a plain list, so that its first line and cookies are copied
  // too and not just its lines.
  if (auto *h = qobject_cast<const TqvkHTTPHeader *>(&Source)) {
    if (h != this) AssignHeader(*h);
    return;
  }
  TqvkCustomNameValueList::Assign(Source);
}

std::unique_ptr<TqvkHTTPServerHeader> TqvkHTTPHeader::CopyAsResponse() const {
  auto r = std::make_unique<TqvkHTTPServerHeader>();
  // The base version is called by name, so just the common part is copied and the status stays
  // that of a new response. It also clears the Server field set by the constructor, which is why
  // SetDefaultFields has to follow.
  r->TqvkHTTPHeader::AssignHeader(*this);
  r->RemoveRequestFields();
  r->SetDefaultFields();
  return r;
}

std::unique_ptr<TqvkHTTPClientHeader> TqvkHTTPHeader::CopyAsRequest() const {
  auto r = std::make_unique<TqvkHTTPClientHeader>();
  // The same order as in CopyAsResponse: copying clears the User-Agent set by the constructor, and
  // SetDefaultFields adds one again if the source had none.
  r->TqvkHTTPHeader::AssignHeader(*this);
  r->RemoveResponseFields();
  r->SetDefaultFields();
  return r;
}

int TqvkHTTPHeader::Send(TqvkTCPBlockSocket *aSocket, bool aLineByLine) const {
  if (!aSocket) return 0;
  if (!aLineByLine) {
    aSocket->SendString(Ansi(GetHeaderText()));
    return 0;
  }
  const QString first = FirstLine();
  if (!first.isEmpty()) aSocket->SendString(Ansi(first + KCRLF));
  for (int i = 0; i < Count(); ++i) aSocket->SendString(Ansi(Get(i) + KCRLF));
  // The blank line that ends the head. In the other form it is already part of GetHeaderText.
  aSocket->SendString("\r\n");
  return 0;
}

// False means that no phrase is known, not that the code is malformed. 404 gives group 4 and info
// 4 and passes; 429 gives info 29, beyond the 18 phrases of its class, and fails. Both outputs are
// set either way. The group has to be tested before it is used as an index, so the order of the
// conditions counts.
bool TqvkHTTPHeader::CheckServerStatusCode(int aStatusCode, int &vGroup, int &vInfo) {
  vGroup = aStatusCode / 100;
  vInfo = aStatusCode % 100;
  return aStatusCode >= 100 && vGroup >= 1 && vGroup <= 5 && vInfo < KPhraseClasses[vGroup - 1].Count;
}

QString TqvkHTTPHeader::GetServerStatusText(int aStatusCode) {
  int group = 0, info = 0;
  if (!CheckServerStatusCode(aStatusCode, group, info)) return QString();
  return QLatin1String(KPhraseClasses[group - 1].Phrases[info]);
}

int TqvkHTTPHeader::DecodeServerStatus(const QString &S) {
  bool ok = false;
  const int v = S.toInt(&ok);
  return ok ? v : 0;
}

// Expects the extension with its dot, in any case: ".HTML" gives "text/html". An unknown
// extension, or one without the dot, gives "text/plain".
QString TqvkHTTPHeader::FileExtToContentType(const QString &aExt) {
  const QString ext = aExt.toLower();
  for (const TContentType &t : KContentTypes)
    if (ext == QLatin1String(t.Ext)) return QLatin1String(t.Type);
  return QStringLiteral("text/plain");
}

// Decodes a single time: "%2541" becomes "%41", not "A". An escape that is cut short or has no hex
// digits, such as "%4" or "%zz", is copied as it is, and "+" is not turned into a blank.
QByteArray TqvkHTTPHeader::DecodeURL(const QByteArray &aValue) {
  if (!aValue.contains('%')) return aValue;
  // Decoding never lengthens the text, so the input size is enough. Bytes are written without gaps
  // up to k, and the unwritten rest is cut off at the end: "a%20b" uses 3 of its 5 bytes.
  QByteArray out(aValue.size(), Qt::Uninitialized);
  char *d = out.data();
  const char *src = aValue.constData();
  const qsizetype n = aValue.size();
  qsizetype k = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char c = src[i];
    if (c == '%' && i + 2 < n && HexDigit(src[i + 1]) >= 0 && HexDigit(src[i + 2]) >= 0) {
      d[k++] = char(HexDigit(src[i + 1]) * 16 + HexDigit(src[i + 2]));
      i += 2;
    } else {
      d[k++] = c;
    }
  }
  out.truncate(k);
  return out;
}

// Escapes controls, blanks, bytes from 0x7F up and the characters listed, but leaves "/", "?" and
// "&" alone. As "%" is escaped too, the input must be undecorated text: "%20" would become
// "%2520".
QByteArray TqvkHTTPHeader::EncodeURL(const QByteArray &aValue) {
  static const char KHex[] = "0123456789ABCDEF";
  QByteArray out;
  out.reserve(aValue.size());
  for (const char ch : aValue) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || std::strchr("<>\"%{}|\\^`", c)) {
      out += '%';
      // High half first, then the low one: 0xE9 gives "E" and "9".
      out += KHex[c >> 4];
      out += KHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

TqvkHTTPServerHeader::TqvkHTTPServerHeader(QObject *aParent) : TqvkHTTPHeader(aParent) {
  FStatusCode = 0;
  FStatusText.clear();
  TqvkHTTPServerHeader::SetDefaultFields();
  // The base constructor leaves this name empty. GetCookieText writes the cookie list under it and
  // TakeCookieFields looks for it.
  FCookieName = QStringLiteral("Set-Cookie");
}

// The Server field set by the constructor goes with the other fields and is not added again here.
void TqvkHTTPServerHeader::Clear() {
  TqvkHTTPHeader::Clear();
  FStatusCode = 0;
  FStatusText.clear();
}

void TqvkHTTPServerHeader::SetDefaultFields() {
  if (Server().isEmpty()) SetServer(QStringLiteral("qvkSRV/0.1.5"));
}

void TqvkHTTPServerHeader::SetServer(const QString &Value) { Add(QStringLiteral("Server:") + Value); }

void TqvkHTTPServerHeader::SetStatus(int aCode, const QByteArray &aText) {
  SetStatusCode(aCode);
  SetStatusText(aText);
}

// A text set by the caller wins over the standard phrase. With neither, as for code 299 without a
// text, the result is empty.
QByteArray TqvkHTTPServerHeader::GetReasonText() const {
  return FStatusText.isEmpty() ? GetServerStatusText(FStatusCode).toLatin1() : FStatusText;
}

QString TqvkHTTPServerHeader::GetStatusLine() const {
  return QString::number(FStatusCode) + QLatin1Char(' ') + Ansi(GetReasonText());
}

QString TqvkHTTPServerHeader::FirstLine() const {
  return QLatin1String("HTTP/") + QString::fromLatin1(FVersion) + QLatin1Char(' ') + GetStatusLine();
}

QString TqvkHTTPServerHeader::GetHeaderText() const {
  // An HTTP/0.9 reply has no head, so nothing may be sent before the body.
  if (FVersion == "0.9") return QString();
  return FirstLine() + KCRLF + Text() + GetCookieText() + KCRLF + KCRLF;
}

// Needs two or three parts, which SetHeaderText checks before the call. "HTTP/1.0", "200", "OK"
// gives version "1.0", code 200 and text "OK"; a status that is no number becomes 0.
bool TqvkHTTPServerHeader::ParseFirstLine(const QStringList &aParts) {
  QString v = aParts[0];
  if (v.startsWith(QLatin1String("HTTP/"))) v.remove(0, 5);
  FVersion = v.toLatin1();
  FStatusCode = DecodeServerStatus(aParts[1]);
  FStatusText = aParts.size() == 3 ? Ansi(aParts[2]) : QByteArray();
  return FVersion == "1.1";
}

// The status is copied from another response; after a copy from a request the present one stays.
void TqvkHTTPServerHeader::AssignHeader(const TqvkHTTPHeader &Source) {
  TqvkHTTPHeader::AssignHeader(Source);
  if (auto *r = qobject_cast<const TqvkHTTPServerHeader *>(&Source)) {
    FStatusCode = r->FStatusCode;
    FStatusText = r->FStatusText;
  }
}

// ---------------------------------------------------------------------------------------------

TqvkHTTPClientHeader::TqvkHTTPClientHeader(QObject *aParent) : TqvkHTTPHeader(aParent) {
  // SplitURL, FirstLine and AssignHeader use the list without a test, so both constructors have to
  // make it.
  FParams = std::make_unique<TqvkHTTPParams>();
  TqvkHTTPClientHeader::SetDefaultFields();
  FCookieName = QStringLiteral("Cookie");
}

TqvkHTTPClientHeader::~TqvkHTTPClientHeader() = default;

void TqvkHTTPClientHeader::Clear() {
  TqvkHTTPHeader::Clear();
  if (FParams) FParams->Clear();
  FMethod.clear();
  FURI.clear();
  FProt.clear();
  FUser.clear();
  FPass.clear();
  FHost.clear();
  FPort.clear();
  FPath.clear();
  FProxyUser.clear();
  FProxyPass.clear();
  // Set directly, because the Range field has already gone with the others and there is nothing
  // for UpdateRange to remove.
  FRangeStart = 0;
  FRangeEnd = 0;
}

void TqvkHTTPClientHeader::SetDefaultFields() {
  if (UserAgent().isEmpty()) SetUserAgent(QStringLiteral("Mozilla/4.0 (compatible; QVK+Synapse)"));
}

void TqvkHTTPClientHeader::SetUserAgent(const QString &Value) { Add(QStringLiteral("User-Agent:") + Value); }

// Fills FPath, FURI and FParams from a URL or request target. With aTakeAddress false, as from
// SetURI, scheme, credentials, host and port keep their values. Both ways through must leave the
// same result: FPath decoded, FURI as the decoded path followed by the raw query.
void TqvkHTTPClientHeader::SplitURL(const QByteArray &aURL, bool aTakeAddress) {
  // The usual request target, a path from "/" without escapes before its query, needs no pieces
  // of its own: the target is the URI as it is, and the query is read where it stands.
  if (aURL.startsWith('/')) {
    const qsizetype q = aURL.indexOf('?');
    const QByteArrayView rawPath = QByteArrayView(aURL).first(q < 0 ? aURL.size() : q);
    if (!rawPath.contains('%') && !rawPath.contains("://")) {
      FPath = Ansi(rawPath.toByteArray());
      FURI = aURL;
      FParams->SetQuery(q < 0 ? QByteArrayView() : QByteArrayView(aURL).sliced(q + 1));
      if (!aTakeAddress) return;
      // An empty string that is not null, shared with the user and password below.
      FProt = QString(0, Qt::Uninitialized);
      FUser = FProt;
      FPass = FProt;
      FHost = QStringLiteral("localhost");
      FPort = QStringLiteral("80");
      return;
    }
  }
  QByteArray rest = aURL;
  QByteArray prot, user, pass, host, port;
  const qsizetype scheme = rest.indexOf("://");
  const qsizetype firstSlash = rest.indexOf('/');
  if (scheme > 0 && (firstSlash < 0 || scheme < firstSlash)) {
    prot = rest.left(scheme);
    rest = rest.mid(scheme + 3);
    qsizetype end = rest.size();
    // The authority ends at "/" or "?", whichever comes first.
    for (const char c : {'/', '?'}) {
      const qsizetype p = rest.indexOf(c);
      if (p >= 0 && p < end) end = p;
    }
    QByteArray authority = rest.left(end);
    rest = rest.mid(end);
    // The last "@" separates the credentials, so an unescaped "@" within a password stays in it.
    // The first ":" then ends the user name, so a password may contain colons as well. Decoding
    // comes after both cuts, which keeps escaped separators from splitting anything.
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0) {
      const QByteArray cred = authority.left(at);
      authority = authority.mid(at + 1);
      const qsizetype colon = cred.indexOf(':');
      user = DecodeURL(colon < 0 ? cred : cred.left(colon));
      if (colon >= 0) pass = DecodeURL(cred.mid(colon + 1));
    }
    // An IPv6 host stands in brackets because of its own colons. "[::1]:81" has its "]" at 4, so
    // the host is the 3 characters "::1" and the port "81". GetURL puts the brackets back.
    if (authority.startsWith('[')) {
      const qsizetype close = authority.indexOf(']');
      host = authority.mid(1, close < 0 ? -1 : close - 1);
      if (close >= 0 && authority.mid(close + 1).startsWith(':')) port = authority.mid(close + 2);
    } else {
      const qsizetype colon = authority.lastIndexOf(':');
      host = colon < 0 ? authority : authority.left(colon);
      if (colon >= 0) port = authority.mid(colon + 1);
    }
  }
  // Path and query: from the first "/" on; the query is split before anything is decoded.
  const qsizetype slash = rest.indexOf('/');
  // The target starts with "/" even when the URL has no path.
  QByteArray target = QByteArray("/") + (slash < 0 ? QByteArray() : rest.mid(slash + 1));
  const qsizetype q = target.indexOf('?');
  const QByteArray rawPath = q < 0 ? target : target.left(q);
  const QByteArray path = DecodeURL(rawPath);
  FPath = Ansi(path);
  // For "/a%20b?x=%31" this is "/a b?x=%31", while FPath is "/a b" and the parameter x is "1". The
  // path has to be kept decoded, because FirstLine escapes it again when it is sent.
  FURI = q < 0 ? path : path + target.mid(q);
  FParams->SetQuery(q < 0 ? QByteArray() : target.mid(q + 1));
  if (!aTakeAddress) return;
  FProt = Ansi(prot);
  FUser = Ansi(user);
  FPass = Ansi(pass);
  FHost = host.isEmpty() ? QStringLiteral("localhost") : Ansi(host);
  FPort = port.isEmpty() ? QStringLiteral("80") : Ansi(port);
}

bool TqvkHTTPClientHeader::ParseFirstLine(const QStringList &aParts) {
  return ParseRequestLine(Ansi(aParts[0]), Ansi(aParts[1]), aParts.size() == 3 ? &aParts[2] : nullptr);
}

bool TqvkHTTPClientHeader::ParseRequestLine(const QByteArray &aMethod, const QByteArray &aURL,
                                            const QString *aVersion) {
  const QByteArray version = aVersion ? aVersion->toLatin1() : QByteArray();
  return ParseRequestLine(aMethod, aURL, aVersion ? &version : nullptr);
}

// A null aVersion means that the line had no version part, which is an HTTP/0.9 request, and gives
// true. With a version the result is false, which tells the callers to move the cookie fields into
// the cookie list.
bool TqvkHTTPClientHeader::ParseRequestLine(const QByteArray &aMethod, const QByteArray &aURL,
                                            const QByteArray *aVersion) {
  FMethod = aMethod;
  SplitURL(aURL, true);
  if (!aVersion) {
    FVersion = "0.9";
    return true;
  }
  FVersion = aVersion->startsWith("HTTP/") ? aVersion->mid(5) : *aVersion;
  // Comes after SplitURL, which sets host and port from the target or to their defaults; the Host
  // field then replaces them. The fields must be loaded by now.
  ReadHostHeader();
  return false;
}

// Adds neither Connection nor User-Agent, so a received request holds just what the peer sent.
TqvkHTTPClientHeader::TqvkHTTPClientHeader(TBare) : TqvkHTTPHeader(TBare{}) {
  FParams = std::make_unique<TqvkHTTPParams>();
  FCookieName = QStringLiteral("Cookie");
}

// Returns null when the head has to go through SetHeaderText instead; otherwise the caller owns
// the new header.
std::unique_ptr<TqvkHTTPClientHeader> TqvkHTTPClientHeader::FromHeadLines(const QList<QByteArray> &aLines) {
  // The lines taken one by one give what their text joined by CR LF gives the header text parser
  // when nothing in them is a line break of the platform split or trimmed away around the fields,
  // and the request line reads the same as bytes: anything else goes through the text.
  if (aLines.size() < 2) return nullptr;
  for (const QByteArray &line : aLines)
    if (line.contains('\r')) return nullptr;
  const QByteArray &first = aLines.first();
  // A response is left to the text way too, since CreateHeader chooses the header type there.
  if (first.startsWith("HTTP/") || !IsAscii(first)) return nullptr;
  if (uchar(aLines[1].front()) <= 32 || uchar(aLines.last().back()) <= 32) return nullptr;
  std::unique_ptr<TqvkHTTPClientHeader> h(new TqvkHTTPClientHeader(TBare{}));
  h->SetFieldLines(aLines, 1);
  // The request line split at every blank, as the text parser splits it.
  const QByteArrayView line = TrimBytes(first);
  QByteArrayView parts[3];
  int count = 0;
  qsizetype from = 0;
  // Parts beyond the third are counted but not kept. "GET /a b HTTP/1.1" counts 4, so the line is
  // not parsed and the method stays empty, yet the header with its fields is still returned, as
  // SetHeaderText would leave it.
  for (;;) {
    const qsizetype blank = line.indexOf(' ', from);
    const qsizetype end = blank < 0 ? line.size() : blank;
    if (count < 3) parts[count] = line.sliced(from, end - from);
    ++count;
    if (blank < 0) break;
    from = blank + 1;
  }
  bool parsedTrue = false;
  if (count == 2 || count == 3) {
    // The line is ASCII: its version is taken as bytes.
    const QByteArray version = count == 3 ? parts[2].toByteArray() : QByteArray();
    parsedTrue = h->ParseRequestLine(parts[0].toByteArray(), parts[1].toByteArray(), count == 3 ? &version : nullptr);
  }
  if (!parsedTrue) h->TakeCookieFields();
  return h;
}

void TqvkHTTPClientHeader::ReadHostHeader() {
  const QStringView h = TrimmedValue(QStringLiteral("Host"));
  // "<host>:<port>" as already known, compared without building it.
  if (h.size() <= 2 || (h.size() == FHost.size() + 1 + FPort.size() && h.startsWith(FHost) &&
                        h.at(FHost.size()) == QLatin1Char(':') && h.endsWith(FPort)))
    return;
  auto unbracket = [](QString s) {
    if (s.startsWith(QLatin1Char('['))) s.remove(0, 1);
    if (s.endsWith(QLatin1Char(']'))) s.chop(1);
    return s;
  };
  // "[::1]" has no port, so the present one stays. This has to be tested before the search for the
  // last colon, which would cut inside the address. "[::1]:81" does not end in a bracket and is
  // split there into "::1" and "81".
  if (h.endsWith(QLatin1Char(']'))) {
    FHost = unbracket(h.toString());
    return;
  }
  const qsizetype colon = h.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return;
  FHost = unbracket(h.left(colon).toString());
  FPort = h.mid(colon + 1).toString();
}

QByteArray TqvkHTTPClientHeader::GetURI() const {
  // A request through a proxy names the full address in its first line. As with the
  // Proxy-Authorization field, both user and password must be set.
  if (!FProxyUser.isEmpty() && !FProxyPass.isEmpty()) return Ansi(GetURL());
  return FURI;
}

void TqvkHTTPClientHeader::SetURI(const QByteArray &Value) { SplitURL(Value, false); }

// Puts the address together from the members. The path is the decoded one from FURI, so escaping
// is left to FirstLine.
QString TqvkHTTPClientHeader::GetURL() const {
  QString s;
  if (!FProt.isEmpty()) s = FProt + QLatin1String("://");
  QString host = FHost.isEmpty() ? QStringLiteral("localhost") : FHost;
  // A colon inside the host means an IPv6 address, which needs brackets to keep it apart from the
  // port.
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  s += host;
  const QString prot = FProt.toUpper();
  // The port is left out when it is the usual one for the scheme: 443 disappears after "https",
  // 8443 is written. It is also left out for any other scheme and for none.
  const bool defaultPort = FPort.isEmpty() || (prot == QLatin1String("HTTP") && FPort == QLatin1String("80")) ||
                           (prot == QLatin1String("HTTPS") && FPort == QLatin1String("443")) ||
                           (prot != QLatin1String("HTTP") && prot != QLatin1String("HTTPS"));
  if (!defaultPort) s += QLatin1Char(':') + FPort;
  return s + Ansi(FURI);
}

void TqvkHTTPClientHeader::SetURL(const QString &Value) { SplitURL(Ansi(Value), true); }

// Without both user and password the field is removed. A custom function supplies the whole value,
// and an empty result from it removes the field as well. Otherwise user "a" and password "b"
// become "Basic YTpi", the Base64 form of "a:b".
void TqvkHTTPClientHeader::UpdateAuthorization(const QString &aField, const QString &aUser,
                                               const QString &aPass,
                                               const TqvkHTTPHeaderCustomAuth &aCustom) {
  if (aUser.isEmpty() || aPass.isEmpty()) {
    SetValuesEx(aField, QString());
    return;
  }
  if (aCustom) {
    SetValuesEx(aField, aCustom(aUser, aPass));
    return;
  }
  SetValuesEx(aField, QLatin1String("Basic ") + QString::fromLatin1(Base64Encode(Ansi(aUser + QLatin1Char(':') + aPass))));
}

// vField is one of this header's own credential members and must be set before the update, which
// reads the members again. An unchanged value returns early and leaves the present field alone.
// SplitURL writes FUser and FPass directly, so credentials in a URL do not create a field by
// themselves.
void TqvkHTTPClientHeader::SetCredential(QString &vField, const QString &Value, bool aProxy) {
  if (Value == vField) return;
  vField = Value;
  if (aProxy)
    UpdateAuthorization(QStringLiteral("Proxy-Authorization"), FProxyUser, FProxyPass, CustomProxyAuth);
  else
    UpdateAuthorization(QStringLiteral("Authorization"), FUser, FPass, CustomAuth);
}

void TqvkHTTPClientHeader::SetUsername(const QString &Value) { SetCredential(FUser, Value, false); }
void TqvkHTTPClientHeader::SetPassword(const QString &Value) { SetCredential(FPass, Value, false); }
// Start 100 with end 199 gives "bytes=100-199". An end below the start, such as the initial 0,
// leaves the range open: "bytes=100-". A start of 0 or less removes the field, whatever the end
// is.
void TqvkHTTPClientHeader::UpdateRange() {
  if (FRangeStart <= 0) {
    SetValuesEx(QStringLiteral("Range"), QString());
    return;
  }
  if (FRangeEnd < FRangeStart)
    SetValuesEx(QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(FRangeStart));
  else
    SetValuesEx(QStringLiteral("Range"), QStringLiteral("bytes=%1-%2").arg(FRangeStart).arg(FRangeEnd));
}

void TqvkHTTPClientHeader::SetRangeStart(int Value) {
  if (Value == FRangeStart) return;
  FRangeStart = Value;
  UpdateRange();
}

void TqvkHTTPClientHeader::SetRangeEnd(int Value) {
  if (Value == FRangeEnd) return;
  FRangeEnd = Value;
  UpdateRange();
}

// The query is taken from FParams and not from FURI, so parameters changed after the URL was set
// are the ones sent. The path is escaped again here: "/a b?x=1" contributes "/a%20b".
QString TqvkHTTPClientHeader::FirstLine() const {
  const QByteArray uri = GetURI();
  const qsizetype q = uri.indexOf('?');
  const QString target = Ansi(EncodeURL(q < 0 ? uri : uri.left(q))) + FParams->Text();
  QString s = Ansi(FMethod) + QLatin1Char(' ') + target;
  if (FVersion != "0.9") s += QLatin1String(" HTTP/") + QString::fromLatin1(FVersion);
  return s;
}

QString TqvkHTTPClientHeader::GetHeaderText() const {
  // An HTTP/0.9 request carries no fields, so those in the list are left out.
  if (FVersion == "0.9") return FirstLine() + KCRLF + KCRLF;
  return FirstLine() + KCRLF + Text() + GetCookieText() + KCRLF + KCRLF;
}

void TqvkHTTPClientHeader::AssignHeader(const TqvkHTTPHeader &Source) {
  TqvkHTTPHeader::AssignHeader(Source);
  auto *r = qobject_cast<const TqvkHTTPClientHeader *>(&Source);
  if (!r) return;
  // The members are copied directly: the setters would rebuild the authorization fields that have
  // just come over with the lines.
  FMethod = r->FMethod;
  FURI = r->FURI;
  FProt = r->FProt;
  FUser = r->FUser;
  FPass = r->FPass;
  FHost = r->FHost;
  FPort = r->FPort;
  FPath = r->FPath;
  FProxyUser = r->FProxyUser;
  FProxyPass = r->FProxyPass;
  CustomAuth = r->CustomAuth;
  CustomProxyAuth = r->CustomProxyAuth;
  FParams->Assign(*r->FParams);
}

// ---------------------------------------------------------------------------------------------

TqvkHTTPData::TqvkHTTPData() = default;

TqvkHTTPData::~TqvkHTTPData() = default;

TqvkHTTPClientHeader *TqvkHTTPData::Request() const {
  // Asked many times a request: only the request head (and what derives from it) says it is one.
  return FHeader && FHeader->IsRequest() ? static_cast<TqvkHTTPClientHeader *>(FHeader.get()) : nullptr;
}

// A header that is already there is kept, whatever the text looks like, so a type chosen
// beforehand stands.
void TqvkHTTPData::CreateHeader(const QString &aText) {
  if (FHeader) return;
  CreateHeader(!aText.startsWith(QLatin1String("HTTP/")));
}

void TqvkHTTPData::CreateHeader(bool aClient) {
  if (FHeader) return;
  if (aClient)
    FHeader = std::make_unique<TqvkHTTPClientHeader>();
  else
    FHeader = std::make_unique<TqvkHTTPServerHeader>();
}

// Reads one head and returns true when the message may be processed further. False means that
// there was no socket or that the request was refused, with the answer already sent. Nothing is
// consumed from the socket's buffer until the scanner has finished.
bool TqvkHTTPData::WriteHeader(TqvkTCPBlockSocket *aSocket, int Timeout) {
  if (!aSocket) return false;
  // The bytes the routing walk already took are the head's beginning.
  if (Size() > 0) aSocket->Unread(FBytes);
  // Has to follow Unread, which gives back the bytes still held in FBytes. The length of the
  // previous message is forgotten as well, because WriteData would trust it.
  Clear();
  FContentLength = {};
  TqvkHTTPHeadScanner scanner(FHeadLimits);
  // Taken and reset in one step, so the result of one scan cannot be applied to the next head on
  // the same connection.
  const TqvkHTTPHeadScanner *scanned = std::exchange(FScannedHead, nullptr);
  // A head the connection thread has already found complete in these bytes is not scanned again.
  if (scanned && scanned->State() == TqvkHTTPHeadState::hsComplete && scanned->FrameSize() <= aSocket->Buffered().size())
    scanner = *scanned;
  for (;;) {
    // The scanner is given the whole buffer on each pass, not just the new bytes.
    const TqvkHTTPHeadState st = scanner.Feed(aSocket->Buffered());
    if (st == TqvkHTTPHeadState::hsComplete) break;
    if (st == TqvkHTTPHeadState::hsTooLarge) {
      RefuseTooLarge(aSocket, QStringLiteral("request head beyond %1 bytes or a line beyond %2 bytes")
                                  .arg(FHeadLimits.MaxHeaderSize)
                                  .arg(FHeadLimits.MaxLineSize));
      return false;
    }
    // A line that does not come in time ends the head with the lines that came.
    if (!aSocket->FillBuffer(Timeout)) break;
  }
  // Takes the head alone; body bytes that came with it stay in the buffer for TakeBuffered in
  // WriteData.
  aSocket->Consume(scanner.FrameSize());
  // A request head is read from its lines at once; anything else through the header text.
  std::unique_ptr<TqvkHTTPClientHeader> request = FHeader ? nullptr : TqvkHTTPClientHeader::FromHeadLines(scanner.Lines());
  if (request) {
    FHeader = std::move(request);
  } else {
    const QString text = CodePage::AnsiToString(scanner.Text());
    CreateHeader(text);
    FHeader->SetHeaderText(text);
  }
  // Bodies are read by their announced length only: one in another coding (chunked) would be
  // taken with its coding lines as data. It is refused with 411, so the sender knows to send a
  // length, and nothing of it is handed on.
  if (FHeader->IsRequest()) {
    const QString coding = Trim(FHeader->GetValuesEx(QStringLiteral("Transfer-Encoding")));
    if (!coding.isEmpty() && coding.compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0) {
      Refuse(aSocket, QStringLiteral("Transfer-Encoding %1, no length").arg(coding), "411 Length Required");
      return false;
    }
  }
  // A response passes without the checks below. FContentLength stays unset for it, so WriteData
  // reads the field itself.
  if (!FHeader->IsRequest()) return true;
  // A head that ended without its blank line (the peer stopped sending, or stalled) is no request
  // to act on: what came may be any part of it.
  if (scanner.State() != TqvkHTTPHeadState::hsComplete) {
    Refuse(aSocket, QStringLiteral("request head without its end"), "400 Bad Request");
    return false;
  }
  FContentLength = qvkContentLength(scanner.Lines());
  if (FContentLength.State == TqvkContentLength::clInvalid) {
    Refuse(aSocket, QStringLiteral("Content-Length fields that do not give one length"), "400 Bad Request");
    return false;
  }
  // FMaxSize of 0 or less means no limit. Checking here refuses the request before any of its body
  // is read.
  if (FContentLength.State == TqvkContentLength::clValid && FMaxSize > 0 && FContentLength.Value > FMaxSize) {
    RefuseTooLarge(aSocket, QStringLiteral("Content-Length %1 beyond %2 bytes").arg(FContentLength.Value).arg(FMaxSize));
    return false;
  }
  return true;
}

// Answers the request and closes the matter: FTooLarge is set for every refusal made here, not
// just for size, and FRefusedWithReply records that an answer has gone out. aWhy goes to the log
// and to ReportError, not to the peer. aHeaders is inserted as it is, so each line in it must end
// with CR LF.
void TqvkHTTPData::Refuse(TqvkTCPBlockSocket *aSocket, const QString &aWhy, const char *aStatus, const char *aHeaders) {
  FTooLarge = true;
  FRefusedWithReply = true;
  const QString text = QStringLiteral("Request refused (%1) from %2:%3")
                           .arg(aWhy, aSocket->GetRemoteSinIP())
                           .arg(aSocket->GetRemoteSinPort());
  qWarning().noquote() << text;
  aSocket->ReportError(EINVAL, text);
  // The connection is announced as closing because the rest of the refused request may still be on
  // its way and would be read as the next head.
  aSocket->SendString(QByteArray("HTTP/1.1 ") + aStatus + "\r\n" + aHeaders + "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

// Returns the number of body bytes stored, 0 for an empty or refused body and -1 without a socket.
// A result below the announced length means that the body is incomplete.
qint64 TqvkHTTPData::WriteData(TqvkTCPBlockSocket *aSocket, int Timeout) {
  if (!aSocket) return -1;
  if (!FHeader) return TqvkTCPData::WriteData(aSocket, Timeout);
  Clear();
  // A request's length as its head was checked for (WriteHeader); another header's as it says.
  bool ok = false;
  // The comma expression sets ok along with the value, so a length already checked is treated like
  // a number that was read successfully.
  const qint64 length = FContentLength.State != TqvkContentLength::clNone
                            ? (ok = true, FContentLength.Value)
                            : Trim(FHeader->GetValuesEx(QStringLiteral("Content-Length"))).toLongLong(&ok);
  // An announced empty body is complete as it is: waiting for more would hold the terminal for
  // the whole time-out.
  if (ok && length == 0) return 0;
  // Without a usable length the base class does the reading.
  if (!ok || length < 1) return TqvkTCPData::WriteData(aSocket, Timeout);
  // Needed again for headers whose length WriteHeader did not check, such as responses.
  if (FMaxSize > 0 && length > FMaxSize) {
    RefuseTooLarge(aSocket, QStringLiteral("Content-Length %1 beyond %2 bytes").arg(length).arg(FMaxSize));
    return 0;
  }
  // The buffer grows with what arrives, never to the announced size up front, and never beyond
  // it either: doubling past the length would hold up to twice the body.
  constexpr qint64 KChunk = 256 * 1024;
  // What the connection already received is taken over as it is, not copied beside itself.
  FBytes = aSocket->TakeBuffered(length);
  qint64 got = FBytes.size();
  while (got < length) {
    const qint64 want = std::min(length - got, KChunk);
    // Doubling keeps the number of reallocations low and the length caps it. With a length of
    // 1000000, a capacity of 700000 and got + want at 886432, doubling asks for 1400000 and
    // 1000000 is reserved.
    if (FBytes.capacity() < got + want) FBytes.reserve(std::min<qint64>(length, std::max<qint64>(got + want, 2 * FBytes.capacity())));
    // The space must exist before the read, which writes straight into it; the data pointer is
    // taken afterwards because resizing can move the buffer.
    FBytes.resize(got + want);
    const int n = aSocket->RecvBufferEx(FBytes.data() + got, int(want), Timeout);
    got += n > 0 ? n : 0;
    // A short read ends the body, whatever its cause; what has arrived is kept.
    if (n < want) break;
  }
  // Cuts off the part of the last chunk that was not filled.
  FBytes.resize(got);
  FPosition = got;
  return got;
}

// Sends aHeader or, without one, the message's own header. Returns 0 when the text was handed to
// the socket, -1 without a socket, -2 without a header and -3 when a request was asked for and the
// header is a response, or the reverse. -3 replaces -1 if both apply.
qint8 TqvkHTTPData::SendHTTPHeader(TqvkTCPBlockSocket *aSocket, const TqvkHTTPHeader *aHeader,
                                   bool aRequest) {
  const TqvkHTTPHeader *h = aHeader ? aHeader : FHeader.get();
  qint8 r = 0;
  if (!aSocket) r = -1;
  if (!h) return -2;
  if (aRequest ? !h->IsRequest() : h->IsRequest()) r = -3;
  if (r == 0) aSocket->SendString(CodePage::StringToAnsi(h->GetHeaderText()));
  return r;
}

qint8 TqvkHTTPData::SendServerHTTPHeader(TqvkTCPBlockSocket *aSocket, const TqvkHTTPHeader *aHeader) {
  return SendHTTPHeader(aSocket, aHeader, false);
}

qint8 TqvkHTTPData::SendClientHTTPHeader(TqvkTCPBlockSocket *aSocket, const TqvkHTTPHeader *aHeader) {
  return SendHTTPHeader(aSocket, aHeader, true);
}
