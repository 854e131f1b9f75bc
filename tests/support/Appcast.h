/*
 * Builds the appcast XML text the updater tests serve. There is one channel with an item per
 * AppcastItem, in order, and every item has the same fixed pubDate. Field values go into the XML
 * exactly as given, with no escaping, so a test can hand in malformed versions, lengths or
 * digests.
 */
#pragma once

#include <string>
#include <vector>

// One release of a generated appcast.
struct AppcastItem {
  // All fields are plain text, so length and md5 can hold values that are not numbers or not hex.
  std::string version = {};
  std::string installerURL = {};
  std::string length = {};
  std::string md5 = {};
  std::string notesURL = {};
};

// An appcast with one channel holding `items` in order.
inline std::string Appcast(const std::vector<AppcastItem>& items) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:sparkle=\"urn:vantorel:appcast\">\n<channel>\n"
      "<title>Test Suite</title>\n";
  for (const AppcastItem& item : items) {
    xml += "<item>\n<title>Test Suite " + item.version +
           "</title>\n<pubDate>Mon, 14 Dec 2026 12:00:00 +0000</pubDate>\n";
    // The releaseNotesLink element is written only when notesURL is non-empty.
    if (!item.notesURL.empty())
      xml += "<releaseNotesLink>" + item.notesURL + "</releaseNotesLink>\n";
    // The version appears twice: in the item title and in the sparkle:version attribute.
    xml += "<enclosure sparkle:version=\"" + item.version + "\" urlWin32=\"" + item.installerURL +
           "\" lengthWin32=\"" + item.length + "\" MD5Win32=\"" + item.md5 + "\"/>\n</item>\n";
  }
  return xml + "</channel>\n</rss>\n";
}
