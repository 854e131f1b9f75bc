/*
 * Runs expat over a UTF-8 text only as far as the root element's start tag, so expat checks that
 * part for well-formedness and the body is never parsed here. As it goes, the handlers record the
 * standalone flag, where the document type declaration starts, the general entities and the root's
 * offset into one Reading, which each of them reaches through the parser's user data. Afterwards
 * the internal subset is scanned for parameter entity references, and the result decides whether
 * undeclared entities may be referenced.
 */
#include "platform/xml/XmlProlog.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/core/Exceptions.h"

namespace {

struct Reading {
  XML_Parser parser = nullptr;
  XmlProlog prolog;
  bool rootFound = false;
  bool externalSubset = false;
  bool standalone = false;
  std::size_t doctypeStart = std::string_view::npos;
};

void XMLCALL OnXmlDecl(void* data, const XML_Char*, const XML_Char*, int standalone) {
  // Expat passes 1 only for standalone="yes"; "no" and a missing declaration both leave this
  // false.
  static_cast<Reading*>(data)->standalone = standalone == 1;
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char* systemId, const XML_Char*,
                       int) {
  auto* reading = static_cast<Reading*>(data);
  reading->externalSubset = systemId != nullptr;
  reading->doctypeStart = static_cast<std::size_t>(XML_GetCurrentByteIndex(reading->parser));
}

void XMLCALL OnEntity(void* data, const XML_Char* name, int isParameter, const XML_Char* value,
                      int length, const XML_Char*, const XML_Char*, const XML_Char*,
                      const XML_Char* notation) {
  // Only general entities are recorded, since only those can be referenced in the body.
  if (isParameter) return;
  XmlProlog::Entity entity;
  if (value) {
    entity.text.assign(value, static_cast<std::size_t>(length));
  } else {
    // With no replacement text the entity names an external resource; a notation also makes it
    // unparsed.
    entity.kind = notation ? XmlProlog::Entity::kUnparsed : XmlProlog::Entity::kExternal;
  }
  static_cast<Reading*>(data)->prolog.entities.try_emplace(name, std::move(entity));
}

// The body is checked elsewhere; the parse of this part ends at the root's start tag.
void XMLCALL OnRoot(void* data, const XML_Char*, const XML_Char**) {
  auto* reading = static_cast<Reading*>(data);
  reading->prolog.rootStart = static_cast<std::size_t>(XML_GetCurrentByteIndex(reading->parser));
  reading->rootFound = true;
  XML_StopParser(reading->parser, XML_FALSE);
}

// A parameter entity reference between the declarations of the internal subset. Expat has
// checked the subset, so skipping literals, comments and processing instructions finds them.
bool HasParameterEntityReference(std::string_view subset) {
  for (std::size_t i = 0; i < subset.size(); ++i) {
    const char c = subset[i];
    if (c == '"' || c == '\'') {
      // A quoted literal is skipped whole, so a "%" in an entity value or a system literal does
      // not count; an unclosed one gives npos and ends the scan.
      i = subset.find(c, i + 1);
    } else if (subset.substr(i, 4) == "<!--") {
      i = subset.find("-->", i + 4);
    } else if (subset.substr(i, 2) == "<?") {
      i = subset.find("?>", i + 2);
    } else if (c == '%' && i + 1 < subset.size()) {
      const auto next = static_cast<unsigned char>(subset[i + 1]);
      // A "%" followed by a blank begins a parameter entity declaration; anything else, as in
      // "%e;", is a reference.
      if (next != ' ' && next != '\t' && next != '\n' && next != '\r') return true;
    }
    if (i == std::string_view::npos) return false;
  }
  return false;
}

}  // namespace

XmlProlog ReadXmlProlog(std::string_view utf8) {
  // The encoding is given to expat because the text has already been converted to UTF-8, whatever
  // its declaration names.
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) throw XmlException("XML parse error: out of memory");
  Reading reading;
  reading.parser = parser.get();
  XML_SetUserData(parser.get(), &reading);
  XML_SetXmlDeclHandler(parser.get(), OnXmlDecl);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  XML_SetEntityDeclHandler(parser.get(), OnEntity);
  XML_SetStartElementHandler(parser.get(), OnRoot);

  // In pieces: expat copies what it is given, and only the part before the root is needed.
  constexpr std::size_t kPiece = 64 << 10;
  // Ends once OnRoot has stopped the parser, which makes XML_Parse report failure, or after the
  // last piece; an empty text gives one final empty piece, and expat then reports that no root was
  // found.
  for (std::size_t at = 0; !reading.rootFound;) {
    const std::size_t piece = std::min(kPiece, utf8.size() - at);
    const bool last = at + piece == utf8.size();
    if (XML_Parse(parser.get(), utf8.data() + at, static_cast<int>(piece), last) != XML_STATUS_OK ||
        last)
      break;
    at += piece;
  }
  if (!reading.rootFound) {
    throw XmlException(std::string("XML parse error: ") +
                       XML_ErrorString(XML_GetErrorCode(parser.get())) + " at offset " +
                       std::to_string(XML_GetCurrentByteIndex(parser.get())));
  }

  bool parameterReferences = false;
  if (reading.doctypeStart < reading.prolog.rootStart) {
    parameterReferences = HasParameterEntityReference(
        utf8.substr(reading.doctypeStart, reading.prolog.rootStart - reading.doctypeStart));
  }
  // E.g. <!DOCTYPE d SYSTEM "d.dtd"> allows undeclared references, but not when the declaration
  // says standalone="yes".
  reading.prolog.undeclaredAllowed =
      (reading.externalSubset || parameterReferences) && !reading.standalone;
  return std::move(reading.prolog);
}
