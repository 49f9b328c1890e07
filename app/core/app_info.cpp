/*
 * Fills in the application metadata that Qt's settings and storage read, using build-time company,
 * product and version texts, and keeps any value the host already set.
 */
#include "core/app_info.h"

#include <QCoreApplication>

void AppInfo::applyDefaults() {
  if (QCoreApplication::organizationName().isEmpty())
    QCoreApplication::setOrganizationName(QStringLiteral(QUORVIK_COMPANY_NAME));
  // A name equal to the executable's file name counts as unset.
  if (QCoreApplication::applicationName().isEmpty() ||
      QCoreApplication::applicationName() == QCoreApplication::applicationFilePath().section(u'/', -1))
    QCoreApplication::setApplicationName(QStringLiteral(QUORVIK_PRODUCT_NAME));
  if (QCoreApplication::applicationVersion().isEmpty())
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVIK_VERSION_TEXT));
}

QString AppInfo::version() {
  const QString v = QCoreApplication::applicationVersion();
  return v.isEmpty() ? QStringLiteral(QUORVIK_VERSION_TEXT) : v;
}
