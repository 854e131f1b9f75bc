#include "updater/Preferences.h"

#include "platform/core/TextEquals.h"
#include "platform/system/PreferenceStore.h"

namespace UpdaterEngine {

QString regkeyname;

// A write that the store refuses (a read-only or unreadable settings file) is logged there and
// not raised: the callers catch nothing, and a preference that is not kept must not end the
// application.
void SavePrefValue(const QString& key, const QString& value) {
  PreferenceStore::Save(key, value);
}

QString LoadPrefValue(const QString& key) {
  return PreferenceStore::Load(key);
}

QString LastUpdateVersion() {
  return LoadPrefValue(QStringLiteral("LastUpdateVersion"));
}

void SetLastUpdateVersion(const QString& value) {
  SavePrefValue(QStringLiteral("LastUpdateVersion"), value);
}

bool SecondLaunchFlag() {
  return TextEquals(LoadPrefValue(QStringLiteral("SecondLaunchFlag")), u"true");
}

void SetSecondLaunchFlag(bool value) {
  SavePrefValue(QStringLiteral("SecondLaunchFlag"),
                value ? QStringLiteral("true") : QStringLiteral("false"));
}

QString MakeRegkeyname(const QString& url) {
  QString name = url;
  return name.replace(u'/', u'-').remove(u':');
}

}  // namespace UpdaterEngine
