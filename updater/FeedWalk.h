#pragma once

#include <QString>
#include <string_view>
#include <vector>

#include "platform/XmlDocument.h"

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

// The items that WalkXML would visit, in its order, less those it passes over without a trace
// when the running version is `running` (UTF-8): incomplete items and items older than it.
// Reads nothing but the document, so it may run on any thread.
struct ChosenItem {
  XmlNode item;
  std::string_view version;  // the enclosure's, as UTF-8 in the document
};
std::vector<ChosenItem> ItemsThatMatter(const XmlNode& document, std::string_view running);
// WalkXML's outcome when only `items`, from ItemsThatMatter, are visited.
bool WalkItems(const std::vector<ChosenItem>& items);

XmlNode FindChild(const XmlNode& node, QStringView localName);  // null node when none
QString GetTextChild(const XmlNode& node);  // the first plain text child's value, untrimmed
QString FindDescriptionURL(const XmlNode& item);
QString kLanguage();

}  // namespace UpdaterEngine
