#pragma once
// Texts and numbers as the client protocol's JSON answers and events carry them. The sessions
// (uPushGatrix) and the command handlers write them alike.
#include <QString>

namespace GXCommands {

// A text as a JSON string: quoted, with what JSON requires escaped.
QString JSONString(const QString &aText);
// A value stored as a number where JSON wants one: an integer (a minus sign allowed) in JSON's
// own form, without leading zeros ("05" is 5); anything else as a JSON string.
QString JSONNumberText(const QString &aText);

} // namespace GXCommands
