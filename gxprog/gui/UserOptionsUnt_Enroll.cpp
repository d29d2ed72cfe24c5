// Enrolment at the terminal, the overlay's progress messages, photos and template texts of the
// key editor.
#include "UserOptionsUnt.h"

#include <QImage>

void TfmUser::CloseProgress() {}
void TfmUser::FingReadCancel(QObject *) {}
void TfmUser::StartScan(int) {}
void TfmUser::ScanProgress(int, int, int, bool, const QStringList &) {}
void TfmUser::FingerReaded(TBIODevice *, const QString &) {}
void TfmUser::FaceReaded(TBIODevice *, const QString &) {}
void TfmUser::PalmReaded(TBIODevice *, const QString &) {}
void TfmUser::WatchdogTimerTimer() {}
void TfmUser::tmrRepeatScanTimer() {}
void TfmUser::miCardScanClick() {}
void TfmUser::miQRScanClick() {}
void TfmUser::CardReaded(TBIODevice *, const QString &) {}
void TfmUser::QRReaded(TBIODevice *, const QString &) {}
void TfmUser::EnrollMessage(int, qint64, qint64) {}
bool TfmUser::CheckPhotoSize(QByteArray &) { return false; }
QImage TfmUser::RotateCCW90(const QImage &aImage) { return aImage; }
QImage TfmUser::TurnByOrientation(const QImage &aImage, int) { return aImage; }
bool TfmUser::ChoosePhoto(QByteArray &) { return false; }
void TfmUser::miRegFotoAsTemplateClick() {}
void TfmUser::miSetFotoClick() {}
void TfmUser::miReadUserFotoClick() {}
void TfmUser::FotoReaded(TBIODevice *, const QString &) {}
void TfmUser::SetFaceText(const QString &) {}
QString TfmUser::CleanTemplateText(const QString &aText) { return aText; }
void TfmUser::UpdateTemplateMenu() {}
void TfmUser::miSelectAllClick() {}
void TfmUser::miCopyClick() {}
void TfmUser::miPasteClick() {}
void TfmUser::FormCloseQuery() {}
