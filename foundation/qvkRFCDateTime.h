#pragma once
// Date texts of HTTP headers (RFC 822/1123, tolerant of the RFC 850 and asctime forms) and the
// conversion between local time and GMT. Class functions only. Biases are minutes east of GMT.
#include <QString>

#include "datetime.h"
#include "qvkobject.h"

class TqvkRFCDateTime : public TqvkObject {
public:
  TqvkRFCDateTime() = delete;

  // The local offset from GMT in minutes, east positive, daylight saving included.
  static int GetTimeZoneBias();
  // "+0300" / "-0130"; with aUseGMT "GMT" followed by that offset unless aBias is 0.
  static QString RFCTimeZone(int aBias, bool aUseGMT);
  // The zone at the end of S in minutes; 0 when there is none.
  static int Bias(const QString &S);
  // Reads the zone ("+0300", "GMT", "GMT+0130", "-0000" for the local zone) at the end of S.
  // False when there is none.
  static bool DecodeTimeZone(const QString &S, int &Zone);
  // The same; vDateTime receives the text before the zone (empty when no zone was read).
  static bool DecodeTimeZone(const QString &S, QString &vDateTime, int &Zone);
  // "Sun, 6 Nov 1994 08:49:37 GMT": the value written as given, the zone text only labels it.
  static QString DateTimeToRFC(TDateTime Value, int aBias, bool aUseGMT);
  // The moment in GMT; vBias receives the zone in minutes that was taken out. Never fails:
  // unknown parts are ignored, missing ones default to 1980-01-01 00:00:00, no zone means GMT.
  // An empty text gives 0 and leaves vBias alone.
  static TDateTime RFCToDateTime(const QString &Value, int &vBias);
  // GMT + aBias minutes.
  static TDateTime DateTimeZone(TDateTime GMT, int aBias);
  static QString NowRFC(bool aUseGMT);
  static QString NowGMT();
  // The current time in GMT.
  static TDateTime GMTTime();
  // A local date-time (a clock's wall reading) as Greenwich time.
  static TDateTime LocalToGMT(TDateTime aLocal);
};
