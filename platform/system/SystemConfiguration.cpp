/*
 * Models System Configuration data as immutable values: dictionaries, strings, numbers, Booleans
 * and none. A tree-backed preferences object answers keys and slash-separated paths from a single
 * root value. The typed readers go through require, which throws on none or on a mismatched type.
 * NewNetworkPreferences hands out an object from a source that tests install, and without one it
 * returns an object that never opens and answers none to every query.
 */
#include "platform/system/SystemConfiguration.h"

#include "platform/core/Exceptions.h"
#include "platform/core/TextToNumber.h"

SCValue SCValue::Dictionary(std::initializer_list<Entry> entries) {
  return Dictionary(std::vector<Entry>(entries));
}

SCValue SCValue::Dictionary(std::vector<Entry> entries) {
  SCValue value;
  value.type_ = Type::Dictionary;
  // Copies of this value share one const vector, so copying a dictionary is cheap and its entries
  // never change afterwards.
  value.entries_ = std::make_shared<const std::vector<Entry>>(std::move(entries));
  return value;
}

SCValue SCValue::String(const QString& text) {
  SCValue value;
  value.type_ = Type::String;
  value.text_ = text;
  return value;
}

SCValue SCValue::Number(double number) {
  SCValue value;
  value.type_ = Type::Number;
  value.number_ = number;
  return value;
}

SCValue SCValue::Boolean(bool boolean) {
  SCValue value;
  value.type_ = Type::Boolean;
  value.boolean_ = boolean;
  return value;
}

void SCValue::require(Type type) const {
  // None is checked first, so a missing value raises its own exception rather than the one for a
  // value of the wrong type.
  if (type_ == Type::None) throw NilObjectException();
  if (type_ != type) throw RuntimeException("System Configuration value of another type");
}

QString SCValue::StringValue() const {
  require(Type::String);
  return text_;
}

qint32 SCValue::Int32Value() const {
  require(Type::Number);
  return ClampToInt32(number_);
}

bool SCValue::BooleanValue() const {
  require(Type::Boolean);
  return boolean_;
}

SCValue SCValue::ValueForKey(const QString& key) const {
  require(Type::Dictionary);
  // The search runs in the dictionary's order, so with duplicate keys the first entry wins.
  for (const Entry& entry : *entries_)
    if (entry.key == key) return entry.value;
  return {};
}

QList<SCValue> SCValue::Values() const {
  require(Type::Dictionary);
  QList<SCValue> values;
  values.reserve(static_cast<qsizetype>(entries_->size()));
  for (const Entry& entry : *entries_) values.append(entry.value);
  return values;
}

SCKeyNames SCKeyNames::System() {
  return {QStringLiteral("CurrentSet"), QStringLiteral("__LINK__"), QStringLiteral("Proxies"),
          QStringLiteral("HTTPEnable"), QStringLiteral("HTTPPort"), QStringLiteral("HTTPProxy")};
}

bool TreeNetworkPreferences::Open(const QString&) {
  // The client name is not used; whether opening succeeds was fixed at construction.
  return opens_;
}

SCValue TreeNetworkPreferences::ValueAtKey(const QString& key) const {
  // A root that is not a dictionary yields none here instead of the throw that ValueForKey would
  // give.
  return root_.IsDictionary() ? root_.ValueForKey(key) : SCValue();
}

SCValue TreeNetworkPreferences::DictionaryAtPath(const QString& path) const {
  // Only absolute paths are taken. For example, "/Sets/1" splits into "Sets" and "1", which are
  // looked up in turn. Doubled slashes are skipped, and "/" alone gives back the root.
  if (!path.startsWith(u'/')) return {};
  SCValue node = root_;
  for (const QString& component : path.split(u'/', Qt::SkipEmptyParts)) {
    // The walk stops at a string, number or Boolean that comes before the path ends, instead of
    // letting ValueForKey throw.
    if (!node.IsDictionary()) return {};
    node = node.ValueForKey(component);
  }
  return node.IsDictionary() ? node : SCValue();
}

namespace {

class NoNetworkPreferences : public NetworkPreferences {
 public:
  bool Open(const QString&) override { return false; }
  SCValue ValueAtKey(const QString&) const override { return {}; }
  SCValue DictionaryAtPath(const QString&) const override { return {}; }
};

std::function<std::unique_ptr<NetworkPreferences>()>& Source() {
  static std::function<std::unique_ptr<NetworkPreferences>()> source;
  return source;
}

}  // namespace

std::unique_ptr<NetworkPreferences> NewNetworkPreferences() {
  // When no source is installed, or an empty function was set, the object that never opens is
  // returned.
  if (Source()) return Source()();
  return std::make_unique<NoNetworkPreferences>();
}

void SetNetworkPreferencesSourceForTesting(
    std::function<std::unique_ptr<NetworkPreferences>()> source) {
  Source() = std::move(source);
}
