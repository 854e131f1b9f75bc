#include "updater/FeedWalk.h"

#include <optional>

#include "platform/ApplicationInfo.h"
#include "platform/Exceptions.h"
#include "platform/Localized.h"
#include "platform/TextEquals.h"
#include "platform/TextToNumber.h"
#include "updater/Preferences.h"
#include "updater/UpdateWindow.h"
#include "updater/VersionIsNewer.h"

namespace UpdaterEngine {

bool FoundUpdate = false;
bool FoundCurrentVersion = false;

namespace {

// One rule on three levels: the direct children of that local name, in document order, until
// one of them leads to an offer.
template <typename Next>
bool WalkChildren(const XmlNode& node, QStringView localName, Next next) {
  for (const XmlNode& child : node.Children())
    if (child.LocalNameEquals(localName) && next(child)) return true;
  return false;
}

// What a walk reads once instead of per item: the running version, and the version offered
// last, each read where an item first needs it. A walk that stores an offer reads the stored
// version again, as the store may have kept it or not.
class WalkMemo {
 public:
  WalkMemo() : outer_(active) { active = this; }
  ~WalkMemo() { active = outer_; }
  WalkMemo(const WalkMemo&) = delete;
  WalkMemo& operator=(const WalkMemo&) = delete;

  static QString Running() {
    if (!active) return ApplicationInfo::ShortVersion();
    if (!active->running_) active->running_ = ApplicationInfo::ShortVersion();
    return *active->running_;
  }
  static QString OfferedLast() {
    if (!active) return LastUpdateVersion();
    if (!active->offeredLast_) active->offeredLast_ = LastUpdateVersion();
    return *active->offeredLast_;
  }
  static void Offered(const QString& version) {
    SetLastUpdateVersion(version);
    if (active) active->offeredLast_.reset();
  }

 private:
  static inline WalkMemo* active = nullptr;
  WalkMemo* outer_;
  std::optional<QString> running_;
  std::optional<QString> offeredLast_;
};

}  // namespace

QString kLanguage() {
  return Localized("UpdaterEngine.kLanguage", "?");
}

bool WalkXML(const XmlNode& document) {
  const WalkMemo memo;
  return WalkChildren(document, u"rss", WalkRSS);
}

bool WalkRSS(const XmlNode& rss) {
  return WalkChildren(rss, u"channel", WalkChannel);
}

bool WalkChannel(const XmlNode& channel) {
  return WalkChildren(channel, u"item", walkItem);
}

XmlNode FindChild(const XmlNode& node, QStringView localName) {
  return node.FirstChildrenNamed(std::array{localName})[0];
}

QString GetTextChild(const XmlNode& node) {
  for (const XmlNode& child : node.Children())
    if (child.IsTextNode()) return child.Value();
  return {};
}

QString FindDescriptionURL(const XmlNode& item) {
  QString fallback;
  for (const XmlNode& link : item.Children()) {
    if (!link.LocalNameEquals(u"releaseNotesLink")) continue;
    const QString language = link.GetAttribute("xml:lang");
    if (language.isEmpty() || TextEquals(language, kLanguage())) return GetTextChild(link);
    if (fallback.isEmpty()) fallback = GetTextChild(link);
  }
  return fallback;
}

bool walkItem(const XmlNode& item) {
  try {
    // FindChild for the three at once, in one pass over the item's children.
    const auto [enclosure, pubDate, title] =
        item.FirstChildrenNamed(std::array<QStringView, 3>{u"enclosure", u"pubDate", u"title"});
    if (enclosure.isNull() || pubDate.isNull() || title.isNull()) return false;

    // Only the version decides; the rest of the offer is read once there is one, which keeps a
    // long feed's walk cheap. Reading has no effect, so nothing observable moves.
    const QString version = enclosure.GetAttribute("sparkle:version");
    const QString running = WalkMemo::Running();
    if (TextEquals(running, version)) {
      FoundCurrentVersion = true;
      return false;
    }
    if (!VersionIsNewer(running, version) || !VersionIsNewer(WalkMemo::OfferedLast(), version))
      return false;

    const QString notesURL = FindDescriptionURL(item);
    const QString installerURL = enclosure.GetAttribute("urlWin32");
    const QString lengthText = enclosure.GetAttribute("lengthWin32");
    const QString checkSum = enclosure.GetAttribute("MD5Win32");

    FoundUpdate = true;
    // Stored before the window shows, so the version is passed over from now on whatever the
    // user does with the offer.
    WalkMemo::Offered(version);
    UpdateWindow* window = UpdateWindow::instance();
    if (!window) throw NilObjectException();
    window->Init(version, notesURL, installerURL, TextToInt32(lengthText), checkSum);
    return true;
  } catch (const NilObjectException&) {
    return false;
  }
}

}  // namespace UpdaterEngine
