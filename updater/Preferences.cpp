#include "updater/Preferences.h"

#include <QHash>

#include "platform/TextEquals.h"

// Placeholder until the persisted store lands: values live in memory for the process.
namespace {
QHash<QString, QString>& Store() {
  static QHash<QString, QString> store;
  return store;
}
}  // namespace

namespace UpdaterEngine {

QString regkeyname;

void SavePrefValue(const QString& key, const QString& value) {
  Store()[key] = value;
}
QString LoadPrefValue(const QString& key) {
  return Store().value(key);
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
