#pragma once

#include <QString>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/xml/XmlDocument.h"

// The walk of a parsed update feed and the offer decision.
namespace UpdaterEngine {

// Set by the walk, cleared by GotXML before each walk.
extern bool FoundUpdate;
extern bool FoundCurrentVersion;

// True when an offer was made (recorded as the version offered last and shown in the window).
// A NilObjectException ends one item only; any other exception ends the walk and reaches the
// caller. A null node throws NilObjectException.
bool WalkXML(const XmlNode& document);
bool WalkRSS(const XmlNode& rss);
bool WalkChannel(const XmlNode& channel);
bool walkItem(const XmlNode& item);

// What WalkXML's walk over a document depends on besides the version offered last, for the
// running version `running` (UTF-8). Reads nothing but the document, so it may run on any thread.
struct ChosenItems {
  // The complete items newer than the running version and than every such item before them, in
  // document order, so in ascending version order. The walk offers the first item newer than the
  // version offered last, which is always one of these: any other is no newer than one before it.
  std::vector<XmlNode> candidates;
  // How many candidates come before the first complete item with the running version, if any.
  std::optional<std::size_t> runningAfter;
};
ChosenItems ItemsThatMatter(const XmlNode& document, std::string_view running);
// WalkXML's outcome, from the chosen items alone.
bool WalkItems(const ChosenItems& items);

XmlNode FindChild(const XmlNode& node, QStringView localName);  // null node when none
QString GetTextChild(const XmlNode& node);  // the first plain text child's value, untrimmed
QString FindDescriptionURL(const XmlNode& item);
QString kLanguage();

}  // namespace UpdaterEngine
