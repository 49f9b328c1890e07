/*
 * Finds a library in the plug-in's own folder and resolves one exported function from it, with a
 * warning when either step fails.
 */
#include "plugin_libraries.h"

#include <QFileInfo>
#include <QLibrary>
#include <QString>

#include <dlfcn.h>

QFunctionPointer resolveBesidePlugin(const char* fileName, const char* entry) {
  Dl_info self{};
  // dladdr on this function's own address names the shared object it was loaded from, which is the
  // plug-in itself.
  if (dladdr(reinterpret_cast<void*>(&resolveBesidePlugin), &self) == 0 || self.dli_fname == nullptr) {
    qWarning("secure storage: the plug-in's own file is not known");
    return nullptr;
  }
  QLibrary library(QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath() + QLatin1Char('/') +
                   QLatin1String(fileName));
  // A QLibrary that goes out of scope leaves the library loaded.
  const QFunctionPointer function = library.resolve(entry);
  if (function == nullptr) qWarning("secure storage: %s", qPrintable(library.errorString()));
  return function;
}
