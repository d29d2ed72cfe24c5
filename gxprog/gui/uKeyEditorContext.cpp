/*
 * Gives the key editor's parts their rule triggers, identification type checks and a gate that
 * delays device results while an operation is starting. A result enters through DeliverResult and
 * runs at once only when no hold is open and nothing is queued; otherwise it waits in
 * FHeldResults. When the last THoldResults ends, it posts HandHeldResults, which empties the queue
 * in order of arrival.
 */
#include "uKeyEditorContext.h"

#include <QToolButton>

#include "BIOClassesUnt.h"
#include "uZKDriverSeam.h"

std::unique_ptr<TGXGUITrigger> TKeyEditorRules::Has(const QString &aWritten, QObject *aTested, TGXGUINotifyEvent aEvent) {
  return std::make_unique<TGXGUITrigger>(aWritten, 0, aTested, QVariant(0), std::move(aEvent));
}

std::unique_ptr<TGXGUITrigger> TKeyEditorRules::CopiesEnabled(QObject *aSource) {
  return std::make_unique<TGXGUITrigger>(QStringLiteral("Enabled"), 0x10, aSource);
}

bool TKeyEditorContext::IsTypeOf(int aCode, int aBits) const {
  if (!CurrentDevice || aCode < 0 || aCode > 255) return false;
  // The loop visits the six group bits 1 to 32; with aBits 5 it tests sets 1 and 4, and one hit is
  // enough.
  for (int bit = 1; bit <= 32; bit <<= 1)
    if ((aBits & bit) && CurrentDevice->IdentType()->toSetOf(quint8(bit)).test(size_t(aCode))) return true;
  return false;
}

bool TKeyEditorContext::RequiresEachFactor() const {
  return Key && Key->AccessCombination() != 0 && !KeyTypeTakesAnyFactor(Key);
}

TKeyEditorContext::THoldResults::THoldResults(TKeyEditorContext &aContext) : FContext(aContext) {
  ++FContext.FHoldingResults;
}

TKeyEditorContext::THoldResults::~THoldResults() {
  if (--FContext.FHoldingResults > 0 || FContext.FHeldResults.empty()) return;
  TKeyEditorContext *context = &FContext;
  QMetaObject::invokeMethod(&FContext.FHeldLife, [context] { context->HandHeldResults(); }, Qt::QueuedConnection);
}

void TKeyEditorContext::HandHeldResults() {
  // A result handled here may start the next operation, which holds again: what it holds waits
  // for it.
  while (FHoldingResults == 0 && !FHeldResults.empty()) {
    // Moved out and erased before it runs, because the call may itself append to FHeldResults.
    const std::function<void()> call = std::move(FHeldResults.front());
    FHeldResults.erase(FHeldResults.begin());
    call();
  }
}

void TKeyEditorContext::DeliverResult(std::function<void()> aCall) {
  if (!aCall) return;
  // A queue that is not yet empty also makes a new result wait, or it would overtake the older
  // ones.
  if (FHoldingResults == 0 && FHeldResults.empty()) {
    aCall();
    return;
  }
  FHeldResults.push_back(std::move(aCall));
}

qint64 KeyNumberOf(const QString &aText, qint64 aDefault) {
  bool ok = false;
  const qint64 v = aText.trimmed().toLongLong(&ok);
  return ok ? v : aDefault;
}

void FitMenuButton(QToolButton *aButton) {
  aButton->setMinimumWidth(0);
  aButton->setMinimumWidth(aButton->sizeHint().width() + (aButton->menu() ? 18 : 0));
}

QString CannotAbortText() {
  return QStringLiteral("Невозможно прервать операцию, воспользуйтесь меню прибора или повторите попытку позднее!");
}
