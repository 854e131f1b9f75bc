#include "platform/xml/XmlDocument.h"

#include <algorithm>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "platform/core/TextEquals.h"
#include "platform/xml/XmlProlog.h"
#include "platform/xml/XmlToUtf8.h"
#include "platform/xml/XmlTreeMemory.h"
#include "platform/xml/XmlWellFormed.h"

namespace {

constexpr std::size_t kLargeText = std::size_t{4} << 20;

// No parse_doctype: the declaration is skipped, so entities are never expanded or fetched.
// parse_ws_pcdata: a text of blanks is a value too.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

// The part of a qualified name after its prefix and colon.
const char* LocalOf(const char* name) {
  for (const char* p = name; *p; ++p)
    if (*p == ':') return p + 1;
  return name;
}

[[gnu::noinline]] bool LocalMatchesBeyondAscii(const char* local, QStringView wanted) {
  return TextEquals(QString::fromUtf8(local), wanted);
}

// TextEquals of a local name (UTF-8) and `wanted`.
inline bool LocalMatches(const char* local, QStringView wanted) {
  // Names are nearly always ASCII and nearly always written as sought: those are compared in
  // place, exactly first and then with ASCII case folding (one character to one); anything
  // else goes to the one text equality.
  qsizetype i = 0;
  for (; i < wanted.size(); ++i) {
    const auto c = static_cast<unsigned char>(local[i]);
    const char16_t w = wanted[i].unicode();
    if (c == w) continue;
    if (c >= 0x80 || w >= 0x80) return LocalMatchesBeyondAscii(local, wanted);
    const unsigned folded = c | 0x20u;
    if (c == 0 || folded != (w | 0x20u) || folded < 'a' || folded > 'z') return false;
  }
  const auto c = static_cast<unsigned char>(local[i]);
  return c == 0 || (c >= 0x80 && LocalMatchesBeyondAscii(local, wanted));
}

}  // namespace

pugi::xml_node_struct* XmlNode::checked() const {
  if (!node_) throw NilObjectException();
  return node_;
}

pugi::xml_node_struct* XmlNode::next(pugi::xml_node_struct* node) {
  return pugi::xml_node(node).next_sibling().internal_object();
}

qsizetype XmlNode::ChildCount() const {
  qsizetype count = 0;
  for (const XmlNode& child : Children()) {
    (void)child;
    ++count;
  }
  return count;
}

XmlNode XmlNode::Child(qsizetype index) const {
  checked();
  if (index < 0) return {};
  for (const XmlNode& child : Children())
    if (index-- == 0) return child;
  return {};
}

XmlNode::ChildRange XmlNode::Children() const {
  return ChildRange(ChildIterator(pugi::xml_node(checked()).first_child().internal_object()));
}

QString XmlNode::LocalName() const {
  return QString::fromUtf8(LocalOf(pugi::xml_node(checked()).name()));
}

bool XmlNode::LocalNameEquals(QStringView name) const {
  return LocalMatches(LocalOf(pugi::xml_node(checked()).name()), name);
}

void XmlNode::firstChildrenNamed(const QStringView* localNames, XmlNode* found,
                                 std::size_t count) const {
  std::size_t missing = count;
  for (pugi::xml_node child = pugi::xml_node(checked()).first_child(); child && missing > 0;
       child = child.next_sibling()) {
    const char* name = child.name();  // empty for text, which has no name
    if (*name == 0) continue;
    const char* local = LocalOf(name);
    for (std::size_t i = 0; i < count; ++i) {
      if (found[i].isNull() && LocalMatches(local, localNames[i])) {
        found[i] = XmlNode(child.internal_object());
        --missing;
      }
    }
  }
}

QString XmlNode::Value() const {
  return QString::fromUtf8(pugi::xml_node(checked()).value());
}

QString XmlNode::GetAttribute(const char* qualifiedName) const {
  const std::string_view value = AttributeUtf8(qualifiedName);
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

std::string_view XmlNode::AttributeUtf8(const char* qualifiedName) const {
  return pugi::xml_node(checked()).attribute(qualifiedName).value();
}

QString XmlNode::GetAttribute(QStringView qualifiedName) const {
  return GetAttribute(qualifiedName.toUtf8().constData());
}

bool XmlNode::IsTextNode() const {
  return pugi::xml_node(checked()).type() == pugi::node_pcdata;
}

XmlDocument::XmlDocument(QByteArray&& body)
    : buffer_(XmlToUtf8(std::move(body))), document_(std::make_unique<pugi::xml_document>()) {
  const auto size = static_cast<std::size_t>(buffer_.size());
  if (size > kMemoryBudget / 2) throw XmlException("XML parse error: the document is too large");

  // pugixml builds the tree and leaves several well-formedness errors unchecked; the checks run
  // first, while the bytes are still as received.
  const std::string_view text(buffer_.constData(), size);
  CheckXmlBody(text, ReadXmlProlog(text));

  // Allocated before the document, so that it goes after the tree.
  treeMemory_ = std::make_unique<XmlTreeMemory>(kMemoryBudget - size, size >= kLargeText);
  pugi::xml_parse_result result;
  {
    const XmlTreeMemory::Scope scope(*treeMemory_);
    result =
        document_->load_buffer_inplace(buffer_.data(), size, kParseOptions, pugi::encoding_utf8);
  }
  if (result.status == pugi::status_out_of_memory)
    throw XmlException("XML parse error: the document is too large");
  if (!result)
    throw XmlException(std::string("XML parse error: ") + result.description() + " at offset " +
                       std::to_string(result.offset));
  node_ = document_->internal_object();
}

XmlDocument::~XmlDocument() = default;
