#include "updater/FeedWalk.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "platform/core/Localized.h"
#include "platform/core/TextEquals.h"
#include "platform/core/TextToNumber.h"
#include "platform/system/ApplicationInfo.h"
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

// The three children an item needs, found in one pass; the first is the enclosure.
std::array<XmlNode, 3> NeededChildren(const XmlNode& item) {
  return item.FirstChildrenNamed(std::array<QStringView, 3>{u"enclosure", u"pubDate", u"title"});
}

// What a walk reads once instead of per item, kept as UTF-8 so that an item's version is judged
// on the document's bytes: the running version, and the version offered last, each read where
// an item first needs it. A walk that stores an offer reads the stored version again, as the
// store may have kept it or not.
class WalkMemo {
 public:
  WalkMemo() : outer_(active) { active = this; }
  ~WalkMemo() { active = outer_; }
  WalkMemo(const WalkMemo&) = delete;
  WalkMemo& operator=(const WalkMemo&) = delete;

  static inline WalkMemo* active = nullptr;

  bool IsRunning(std::string_view version) { return TextEqualsUtf8(RunningUtf8(), version); }
  bool NewerThanRunning(std::string_view version) {
    return VersionIsNewerUtf8(RunningUtf8(), version);
  }
  bool NewerThanOfferedLast(std::string_view version) {
    if (!offeredLast_) offeredLast_ = LastUpdateVersion().toUtf8();
    return VersionIsNewerUtf8(std::string_view(*offeredLast_), version);
  }
  void Offered(const QString& version) {
    SetLastUpdateVersion(version);
    offeredLast_.reset();
  }

 private:
  std::string_view RunningUtf8() {
    if (!running_) running_ = ApplicationInfo::ShortVersion().toUtf8();
    return std::string_view(*running_);
  }

  WalkMemo* outer_;
  std::optional<QByteArray> running_;
  std::optional<QByteArray> offeredLast_;
};

}  // namespace

QString kLanguage() {
  return Localized("UpdaterEngine.kLanguage", "?");
}

bool WalkXML(const XmlNode& document) {
  const WalkMemo memo;
  return WalkChildren(document, u"rss", WalkRSS);
}

ChosenItems ItemsThatMatter(const XmlNode& document, std::string_view running) {
  ChosenItems chosen;
  std::string_view newest;
  WalkChildren(document, u"rss", [&](const XmlNode& rss) {
    return WalkChildren(rss, u"channel", [&](const XmlNode& channel) {
      return WalkChildren(channel, u"item", [&](const XmlNode& item) {
        const auto [enclosure, pubDate, title] = NeededChildren(item);
        if (enclosure.isNull() || pubDate.isNull() || title.isNull()) return false;
        const std::string_view version = enclosure.AttributeUtf8("sparkle:version");
        if (TextEqualsUtf8(running, version)) {
          if (!chosen.runningAfter) chosen.runningAfter = chosen.candidates.size();
        } else if (VersionIsNewerUtf8(running, version) &&
                   (chosen.candidates.empty() || VersionIsNewerUtf8(newest, version))) {
          chosen.candidates.push_back(item);
          newest = version;
        }
        return false;
      });
    });
  });
  return chosen;
}

bool WalkItems(const ChosenItems& items) {
  WalkMemo memo;
  const auto& candidates = items.candidates;
  for (auto from = candidates.begin();;) {
    // Candidates ascend, so the first one newer than the version offered last is found by
    // halving, with the version offered last read only when there is a candidate at all.
    const auto offer = std::partition_point(from, candidates.end(), [&](const XmlNode& item) {
      return !memo.NewerThanOfferedLast(NeededChildren(item)[0].AttributeUtf8("sparkle:version"));
    });
    // The walk meets the running version's item before this one, as walkItem would note it.
    if (items.runningAfter &&
        *items.runningAfter <= static_cast<std::size_t>(offer - candidates.begin()))
      FoundCurrentVersion = true;
    if (offer == candidates.end()) return false;
    if (walkItem(*offer)) return true;
    from = offer + 1;  // the offer was stored but not shown; the version offered last is read again
  }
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
    const auto [enclosure, pubDate, title] = NeededChildren(item);
    if (enclosure.isNull() || pubDate.isNull() || title.isNull()) return false;

    // Only the version decides; the rest of the offer is read once there is one, which keeps a
    // long feed's walk cheap. Reading has no effect, so nothing observable moves.
    std::optional<WalkMemo> own;
    if (!WalkMemo::active) own.emplace();
    WalkMemo& memo = *WalkMemo::active;
    const std::string_view versionUtf8 = enclosure.AttributeUtf8("sparkle:version");
    if (memo.IsRunning(versionUtf8)) {
      FoundCurrentVersion = true;
      return false;
    }
    if (!memo.NewerThanRunning(versionUtf8) || !memo.NewerThanOfferedLast(versionUtf8))
      return false;

    const QString version = QString::fromUtf8(versionUtf8);
    const QString notesURL = FindDescriptionURL(item);
    const QString installerURL = enclosure.GetAttribute("urlWin32");
    const QString lengthText = enclosure.GetAttribute("lengthWin32");
    const QString checkSum = enclosure.GetAttribute("MD5Win32");

    FoundUpdate = true;
    // Stored before the window shows, so the version is passed over from now on whatever the
    // user does with the offer.
    memo.Offered(version);
    UpdateWindow* window = UpdateWindow::instance();
    if (!window) throw NilObjectException();
    window->Init(version, notesURL, installerURL, TextToInt32(lengthText), checkSum);
    return true;
  } catch (const NilObjectException&) {
    return false;
  }
}

}  // namespace UpdaterEngine
