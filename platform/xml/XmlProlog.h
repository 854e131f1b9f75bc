#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

// What a document declares before its root element, as the checks of its body need it.
struct XmlProlog {
  struct Entity {
    enum Kind { kInternal, kExternal, kUnparsed } kind = kInternal;
    std::string text;  // the replacement text of an internal entity
  };

  std::size_t rootStart = 0;                         // the offset of the root element's "<"
  std::unordered_map<std::string, Entity> entities;  // general entities, first declaration wins
  // An external subset or a parameter entity reference may declare entities that are not read,
  // so a reference to an undeclared one is no error then (unless the document is standalone).
  bool undeclaredAllowed = false;
};

// Reads and checks the XML declaration, the document type declaration and what lies around
// them, up to the root element's start tag, of a UTF-8 text. Nothing outside the text is read.
// Throws XmlException when that part is not well-formed or there is no root element.
XmlProlog ReadXmlProlog(std::string_view utf8);
