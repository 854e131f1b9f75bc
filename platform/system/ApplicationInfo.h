#pragma once

#include <QString>

// What the updater reads of the running application. Both throw NilObjectException when there
// is no application object.
namespace ApplicationInfo {

// The running version, the application's version (set from the build at start-up).
QString ShortVersion();

// The path of the running executable; tests may point it elsewhere.
QString ExecutableFile();
void SetExecutableFileForTesting(const QString& path);  // empty restores the real one

}  // namespace ApplicationInfo
