#pragma once

#include <string_view>

#include "platform/xml/XmlProlog.h"

// Throws XmlException unless `utf8` is well-formed XML 1.0 from the root element on: every
// character allowed and in valid UTF-8, names, tags and their nesting, attributes (each once,
// no "<" in a value), references (to characters that are allowed, to the predefined entities
// or to entities the prolog declares, which are checked but never expanded into the text),
// comments, CDATA sections and processing instructions, one root element, and nothing after
// it but comments, processing instructions and blanks. The prolog comes from ReadXmlProlog.
void CheckXmlBody(std::string_view utf8, const XmlProlog& prolog);
