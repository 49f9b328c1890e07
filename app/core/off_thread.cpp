#include "core/off_thread.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// Held while work is handed over and while stopping, so no work starts after the wait has begun.
// Both are trivially destroyed: they outlive every static that work could still touch.
QBasicMutex g_handing;
bool g_stopped = false;

}  // namespace

namespace OffThread {

void stopOnQuit(QCoreApplication& app) { QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &stop); }

void stop() {
  {
    const QMutexLocker locker(&g_handing);
    g_stopped = true;
  }
  QThreadPool::globalInstance()->waitForDone();
}

bool stopped() {
  const QMutexLocker locker(&g_handing);
  return g_stopped;
}

namespace detail {

bool start(QRunnable* runnable) {
  const QMutexLocker locker(&g_handing);
  if (g_stopped) return false;
  QThreadPool::globalInstance()->start(runnable);
  return true;
}

}  // namespace detail

}  // namespace OffThread
