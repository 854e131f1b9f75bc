/*
 * Reads the running version and executable path from the Qt application object, throwing
 * NilObjectException when there is none; a non-empty test override of the path takes precedence
 * over the real one.
 */
#include "platform/system/ApplicationInfo.h"

#include <QCoreApplication>

#include "platform/core/Exceptions.h"

namespace {
QString& ExecutableOverride() {
  static QString path;
  return path;
}
}  // namespace

namespace ApplicationInfo {

QString ShortVersion() {
  if (!QCoreApplication::instance()) throw NilObjectException();
  return QCoreApplication::applicationVersion();
}

QString ExecutableFile() {
  if (!QCoreApplication::instance()) throw NilObjectException();
  // The application check above runs first, so even an overridden path still throws without an
  // application object.
  if (!ExecutableOverride().isEmpty()) return ExecutableOverride();
  return QCoreApplication::applicationFilePath();
}

void SetExecutableFileForTesting(const QString& path) {
  ExecutableOverride() = path;
}

}  // namespace ApplicationInfo
