// The main window's side of the dialogs around the device lists: the device-server settings, the
// add-device dialog (add and edit), the search and the push-device dialog are made with the window
// and reached from its buttons and menus.
#include "MainFormUnt.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "AddNewDeviceFrm.h"
#include "BlurProgressUnt.h"
#include "bwTypesGUI.h"
#include "codepage.h"
#include "uGXProgSettings.h"
#include "uAddNewPUSHDevice.h"
#include "uDeviceListMenus.h"
#include "uDeviceListPanel.h"
#include "uPushServerSettingFrm.h"
#include "uSearchDevices.h"
#include "uWindowSeam.h"

// Order matters here: the push-device dialog and the search take the settings dialog by raw
// pointer, and the search takes both add dialogs as well, so each is made after what it points to.
// The list panel, the menus and the device grids must already exist.
void TMainForm::CreateDialogs() {
  FPushSettings = std::make_unique<TPushServerSettingFrm>(*FSettings, FExePath, this);
  FPushSettings->SetPushConf(DevicePushConf());
  FPushSettings->CurrentDevice = [this] { return CurrentDeviceRef(); };
  // Asked at the moment of the call, so a page put in later counts; with no page the device is not
  // busy.
  FPushSettings->DeviceBusy = [this] { return FDevicePage && FDevicePage->Busy(); };
  FPushSettings->OnLogLine = [this](const QString &aLine) { LogMessage(CodePage::StringToAnsi(aLine)); };
  SetPushServer(FPushSettings.get());

  FAddNewDeviceDlg = std::make_unique<TAddNewDevice>(this);
  FAddNewDeviceDlg->SetDeviceList(FDeviceGrid, [this] { return CurrentRow(sgDeviceList()); });
  FAddNewPUSHDevice = std::make_unique<TAddNewPUSHDevice>(FPushSettings.get(), this);

  FSearchDevices = std::make_unique<TSearchDevices>(FPushSettings.get(), FAddNewDeviceDlg.get(), FAddNewPUSHDevice.get(), this);
  FSearchDevices->Settings = SearchSettingsOf(FSettings->Search);
  FSearchDevices->MainWindow = this;
  // The move empties vDevice whatever the answer, so the search must not use the device after this
  // call, even when the result is false.
  FSearchDevices->AddNewDeviceHook = [this](std::unique_ptr<TBIODevice> &vDevice) { return AddNewDevice(std::move(vDevice)); };
  FSearchDevices->SaveConfiguration = [this] { return SaveConfiguration(); };
  // The overlay is the window's own FOverlay, the one Overlay() returns, so one that is already
  // there is reused with its settings and only a missing one is made.
  FSearchDevices->OnShowBusy = [this](QWidget *aOver, const QString &aText, std::function<void()> aOnCancel) {
    if (!FOverlay) {
      FOverlay = std::make_unique<TBlurProgress>();
      FOverlay->SetBlurRadius(3);
      FOverlay->SetAnimationSpeed(0);
    }
    // A range of 0 to 0 makes Qt draw a moving bar without a percentage, since the length of a
    // search is not known.
    FOverlay->ProgressBar()->setRange(0, 0);
    FOverlay->CancelButton()->show();
    // A reused overlay may still carry the handler of an earlier showing; without this one click
    // would also run the old cancel function.
    QObject::disconnect(FOverlay->CancelButton(), &QPushButton::clicked, nullptr, nullptr);
    connect(FOverlay->CancelButton(), &QPushButton::clicked, this, [aOnCancel] { aOnCancel(); });
    FOverlay->Show(aOver ? aOver : this, 0, aText);
  };
  FSearchDevices->OnHideBusy = [this] {
    if (FOverlay) FOverlay->Hide();
    FOverlay.reset();
  };

  FMenus->OnAdd = [this] { OnAddDevice(); };
  FMenus->OnEditParams = [this] { OnEditDevice(); };
  FMenus->OnServerSettings = [this] { ShowPushServerSettings(); };
  connect(FListPanel->SearchButton(), &QToolButton::clicked, this, &TMainForm::OnSearch);
}

void TMainForm::ShowPushServerSettings() { TWindowSeam::Exec(*FPushSettings); }

void TMainForm::OnAddDevice() {
  FAddNewDeviceDlg->SetActType(acAdd);
  FAddNewDeviceDlg->SetEditDevice(nullptr);
  // Set at each opening because adding and editing share one dialog, and OnEditDevice leaves its
  // own hook in it.
  FAddNewDeviceDlg->SetOnAddNewDevice([this](std::unique_ptr<TBIODevice> &vDevice) { return AddNewDevice(std::move(vDevice)); });
  TWindowSeam::Exec(*FAddNewDeviceDlg);
  if (IsChanges()) SaveConfiguration();
}

void TMainForm::OnEditDevice() {
  if (RefusedWhileBusy(QStringLiteral("Редактирование параметров"))) return;
  // The shared reference keeps the device alive through the modal dialog, even if its row goes
  // away meanwhile.
  const TBIODeviceRef d = FDeviceGrid->Device(FListPanel->KeepOneSelectedRow(sgDeviceList()));
  if (!d) return;
  // Another device object can be current under the same ID, for example two objects with ID 5; if
  // that one is connected, it is disconnected before the edit.
  if (CurrentDeviceRef() && CurrentDeviceRef() != d && CurrentDeviceRef()->ID() == d->ID() && CurrentDeviceRef()->Connected())
    FDevicePage->DisconnectDevice();
  if (d == CurrentDeviceRef()) FDevicePage->DisconnectDevice();
  else if (d->Connected()) RunOnDevice(d, QStringLiteral("Отключение от прибора"), [](TBIODevice &aDevice) { aDevice.Disconnect(); });
  FAddNewDeviceDlg->SetActType(acEdit);
  FAddNewDeviceDlg->SetEditDevice(d.get());
  FAddNewDeviceDlg->SetOnAddNewDevice([this](std::unique_ptr<TBIODevice> &vDevice) { return EditDevice(vDevice.get()); });
  TWindowSeam::Exec(*FAddNewDeviceDlg);
  // The dialog holds a plain pointer, and d lets go of the device when the method ends, so the
  // pointer is taken back here.
  FAddNewDeviceDlg->SetEditDevice(nullptr);
  if (IsChanges()) SaveConfiguration();
  UpdateButtons();
}

void TMainForm::OnSearch() {
  if (MsgBoxResult(QStringLiteral("Выполнить поиск новых биометрических контроллеров?\rПоиск осуществляется по UDP "
                                  "протоколу и может занять длительное время."),
                   QStringLiteral("Поиск новых приборов"), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  FSearchDevices->btnSearchClick();
}
