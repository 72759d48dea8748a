// SPDX-License-Identifier: MIT
#include "app/PostedTimer.h"

namespace app {

TPostedTimer::TPostedTimer(QObject* context, int intervalMs) : FContext(context) {
  FTimer.setInterval(intervalMs);
  // The timeout is delivered with FContext as context and only queues a step through Tick.
  QObject::connect(&FTimer, &QTimer::timeout, FContext, [this] { Tick(); });
}

void TPostedTimer::SetEnabled(bool enabled) {
  if (enabled && !FTimer.isActive()) FTimer.start();
  if (!enabled) FTimer.stop();
}

void TPostedTimer::Tick() {
  // While a step is waiting, further ticks are dropped, not counted.
  if (FQueued) return;
  FQueued = true;
  QMetaObject::invokeMethod(
      FContext, [this] { RunStep(); }, Qt::QueuedConnection);
}

void TPostedTimer::RunStep() {
  // Cleared before the step runs, so ticks from a nested loop inside the step can queue again.
  FQueued = false;
  // A step that was queued before the timer stopped is dropped here.
  if (!FTimer.isActive()) return;
  const std::function<void()> step = FOnTimer;  // the step may replace FOnTimer while it runs
  if (step) step();
}

}  // namespace app
