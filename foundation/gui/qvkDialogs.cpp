#include "qvkDialogs.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QMutex>

#include <cstdio>

namespace {

QMutex gLock;
TqvkDialogHandler gHandler;

// The Windows filter form "Name|*.a;*.b|Other|*.*" as Qt wants it: "Name (*.a *.b);;Other (*.*)".
QString QtFilter(const QString &aFilter) {
  const QStringList parts = aFilter.split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

bool Headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

void TqvkDialogs::SetHandler(TqvkDialogHandler aHandler) {
  QMutexLocker g(&gLock);
  gHandler = std::move(aHandler);
}

bool TqvkDialogs::HasHandler() {
  QMutexLocker g(&gLock);
  return bool(gHandler);
}

bool TqvkDialogs::Ask(QWidget *aParent, const TqvkDialogRequest &aRequest, QString &vValue) {
  TqvkDialogHandler handler;
  {
    QMutexLocker g(&gLock);
    handler = gHandler;
  }
  if (handler) return handler(aRequest, vValue);
  if (Headless()) {
    // Nobody could answer a modal dialog here; it would wait for ever.
    std::fprintf(stderr, "GXServer: dialog not shown without a display: %s\n", qPrintable(aRequest.Text));
    return false;
  }
  switch (aRequest.Kind) {
  case TqvkDialogRequest::dkMessage: {
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (aRequest.Type) {
    case TqvkDialogRequest::mtWarning: icon = QMessageBox::Warning; break;
    case TqvkDialogRequest::mtError: icon = QMessageBox::Critical; break;
    case TqvkDialogRequest::mtInformation: icon = QMessageBox::Information; break;
    case TqvkDialogRequest::mtConfirmation: icon = QMessageBox::Question; break;
    }
    QMessageBox box(icon, aRequest.Caption, aRequest.Text,
                    aRequest.YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, aParent);
    const int r = box.exec();
    return aRequest.YesNo ? r == QMessageBox::Yes : r == QMessageBox::Ok;
  }
  case TqvkDialogRequest::dkInput: {
    bool ok = false;
    const QString text = QInputDialog::getText(aParent, aRequest.Caption, aRequest.Text,
                                               aRequest.Password ? QLineEdit::Password : QLineEdit::Normal,
                                               aRequest.Value, &ok);
    if (ok) vValue = text;
    return ok;
  }
  case TqvkDialogRequest::dkOpenFile:
  case TqvkDialogRequest::dkSaveFile: {
    const QString filter = QtFilter(aRequest.Filter);
    const QString file =
        aRequest.Kind == TqvkDialogRequest::dkOpenFile
            ? QFileDialog::getOpenFileName(aParent, aRequest.Caption, aRequest.Value, filter)
            : QFileDialog::getSaveFileName(aParent, aRequest.Caption, aRequest.Value, filter);
    if (file.isEmpty()) return false;
    vValue = file;
    return true;
  }
  }
  return false;
}

bool TqvkDialogs::Message(QWidget *aParent, const QString &aCaption, const QString &aText,
                          TqvkDialogRequest::TType aType, bool aYesNo) {
  TqvkDialogRequest r;
  r.Kind = TqvkDialogRequest::dkMessage;
  r.Caption = aCaption;
  r.Text = aText;
  r.Type = aType;
  r.YesNo = aYesNo;
  QString unused;
  return Ask(aParent, r, unused);
}

bool TqvkDialogs::InputQuery(QWidget *aParent, const QString &aCaption, const QString &aPrompt, QString &vValue) {
  TqvkDialogRequest r;
  r.Kind = TqvkDialogRequest::dkInput;
  r.Caption = aCaption;
  r.Text = aPrompt;
  r.Value = vValue;
  QString answer = vValue;
  if (!Ask(aParent, r, answer)) return false;
  vValue = answer;
  return true;
}

bool TqvkDialogs::OpenFile(QWidget *aParent, const QString &aCaption, const QString &aFolder,
                           const QString &aFilter, QString &vFileName) {
  return FileQuery(aParent, TqvkDialogRequest::dkOpenFile, aCaption, aFolder, aFilter, vFileName);
}

bool TqvkDialogs::FileQuery(QWidget *aParent, TqvkDialogRequest::TKind aKind, const QString &aCaption,
                            const QString &aStart, const QString &aFilter, QString &vFileName) {
  TqvkDialogRequest r;
  r.Kind = aKind;
  r.Caption = aCaption;
  r.Value = aStart;
  r.Filter = aFilter;
  QString answer;
  if (!Ask(aParent, r, answer) || answer.isEmpty()) return false;
  vFileName = answer;
  return true;
}

bool TqvkDialogs::SaveFile(QWidget *aParent, const QString &aCaption, const QString &aFilter, QString &vFileName) {
  return FileQuery(aParent, TqvkDialogRequest::dkSaveFile, aCaption, vFileName, aFilter, vFileName);
}

bool TqvkDialogs::PasswordQuery(QWidget *aParent, const QString &aCaption, const QString &aPrompt, QString &vValue) {
  TqvkDialogRequest r;
  r.Kind = TqvkDialogRequest::dkInput;
  r.Caption = aCaption;
  r.Text = aPrompt;
  r.Password = true;
  QString answer;
  if (!Ask(aParent, r, answer)) return false;
  vValue = answer;
  return true;
}
