#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

// A small model of the System Configuration data that the proxy lookup reads: dictionaries
// (keys in their own order), strings, numbers, Booleans, and none for a missing value.
class SCValue {
 public:
  struct Entry;
  enum class Type { None, Dictionary, String, Number, Boolean };

  SCValue() = default;  // none
  static SCValue Dictionary(std::initializer_list<Entry> entries);
  static SCValue Dictionary(std::vector<Entry> entries);
  static SCValue String(const QString& text);
  static SCValue Number(double value);
  static SCValue Boolean(bool value);

  Type type() const { return type_; }
  bool IsNone() const { return type_ == Type::None; }
  bool IsDictionary() const { return type_ == Type::Dictionary; }
  bool IsString() const { return type_ == Type::String; }
  bool IsNumber() const { return type_ == Type::Number; }
  bool IsBoolean() const { return type_ == Type::Boolean; }

  // Reading a value as a type it does not have throws: NilObjectException for none,
  // RuntimeException otherwise.
  QString StringValue() const;
  qint32 Int32Value() const;  // truncated toward zero and clamped into 32 bits
  bool BooleanValue() const;

  // A dictionary's value by key (none when absent) and its values in the dictionary's order.
  SCValue ValueForKey(const QString& key) const;
  QList<SCValue> Values() const;

 private:
  void require(Type type) const;

  Type type_ = Type::None;
  QString text_;
  double number_ = 0;
  bool boolean_ = false;
  std::shared_ptr<const std::vector<Entry>> entries_;
};

struct SCValue::Entry {
  QString key;
  SCValue value;
};

// The names of the System Configuration keys the lookup reads.
struct SCKeyNames {
  QString PrefCurrentSet;
  QString ResvLink;
  QString EntNetProxies;
  QString PropNetProxiesHTTPEnable;
  QString PropNetProxiesHTTPPort;
  QString PropNetProxiesHTTPProxy;

  static SCKeyNames System();
};

// The system's network preferences, opened read-only under a client name.
class NetworkPreferences {
 public:
  virtual ~NetworkPreferences() = default;
  virtual bool Open(const QString& clientName) = 0;
  virtual SCValue ValueAtKey(const QString& key) const = 0;
  // The dictionary at a path such as "/Sets/1"; none when the path leads to no dictionary.
  virtual SCValue DictionaryAtPath(const QString& path) const = 0;
};

// Network preferences held as one tree in memory: keys at its top, paths through its
// dictionaries.
class TreeNetworkPreferences : public NetworkPreferences {
 public:
  explicit TreeNetworkPreferences(SCValue root, bool opens = true)
      : root_(std::move(root)), opens_(opens) {}
  bool Open(const QString& clientName) override;
  SCValue ValueAtKey(const QString& key) const override;
  SCValue DictionaryAtPath(const QString& path) const override;

 private:
  SCValue root_;
  bool opens_;
};

// A new, unopened network-preferences object of the system. This build has no System
// Configuration: its object never opens. Tests put their own source in (an empty function
// restores the system's).
std::unique_ptr<NetworkPreferences> NewNetworkPreferences();
void SetNetworkPreferencesSourceForTesting(
    std::function<std::unique_ptr<NetworkPreferences>()> source);
