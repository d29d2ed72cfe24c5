#pragma once
// The separators of the terminals' and the clients' text lines: cells by tab, a parameter's
// pieces by '@', the lines of a push request's body by CR LF.
#include <QChar>
#include <QString>

namespace lineseparators {

inline constexpr QChar cTab{u'\t'};
inline constexpr QChar cAt{u'@'};
inline const QString cCRLF = QStringLiteral("\r\n");

} // namespace lineseparators
