/*
 * Turns raw log payloads into stamped lines in a read-only text box, newest first, and empties the
 * box into a file when it grows long. LogMessage filters a payload, lets SaveWhenLong make room,
 * then hands the text to AddLogLine. The threshold FLogSaveAt carries over between calls, and the
 * clock gives both the stamps and the file name.
 */
#include "uServerLogView.h"

#include <QDateTime>
#include <QDir>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "codepage.h"
#include "formatsettings.h"
#include "uMainWindowRules.h"

TServerLogView::TServerLogView(const QString &aLogFolder, TqvkClock &aClock, QWidget *aParent)
    : QWidget(aParent), FLogFolder(aLogFolder), FClock(aClock) {
  setObjectName(QStringLiteral("pnlPUSHLog"));
  auto *logLay = new QVBoxLayout(this);
  logLay->setContentsMargins(0, 0, 0, 0);
  FTextInfo = new QPlainTextEdit(this);
  FTextInfo->setObjectName(QStringLiteral("TextInfo"));
  FTextInfo->setReadOnly(true);
  FTextInfo->setFixedHeight(110);
  logLay->addWidget(FTextInfo);
}

void TServerLogView::LogMessage(const QByteArray &aPayload) {
  const std::optional<QString> text = ServerLogText(CodePage::AnsiToString(aPayload.left(254)));
  if (!text) return;
  // Checked before the new line goes in: at 2001 lines the next message saves those 2001 and
  // starts the emptied view.
  SaveWhenLong();
  AddLogLine(*text);
}

void TServerLogView::SaveWhenLong() {
  if (FTextInfo->document()->blockCount() <= FLogSaveAt) return;
  QDir().mkpath(FLogFolder);
  const QString name = ServerLogFileName(FLogFolder, DateTimeToQDateTime(FClock.WallNow()));
  // The lines leave the window only once they are in the file; a failed save keeps them, says
  // so, and is tried again after as many lines more.
  if (CodePage::WriteTextFile(name, FTextInfo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")))) {
    FTextInfo->clear();
    FLogSaveAt = cLogLines;
  } else {
    // After a first failure at 2001 lines the next try comes past 4001, not at every message.
    FLogSaveAt = FTextInfo->document()->blockCount() + cLogLines;
    AddLogLine(QStringLiteral("ERROR: Не удалось сохранить журнал в файл \"") + name +
               QStringLiteral("\", строки журнала оставлены в окне"));
  }
}

void TServerLogView::AddLogLine(const QString &aText) {
  const QString line =
      ServerLogStamp(DateTimeToQDateTime(FClock.WallNow()), SysUtils::FormatSettings().DateSeparator) + aText;
  // An empty document takes the line without a break, which would leave a blank last line.
  if (FTextInfo->document()->isEmpty()) {
    FTextInfo->setPlainText(line);
  } else {
    QTextCursor c(FTextInfo->document());
    c.movePosition(QTextCursor::Start);
    c.insertText(line + QLatin1Char('\n'));
  }
}
