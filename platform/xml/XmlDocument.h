#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>

class XmlTreeMemory;

namespace pugi {
struct xml_node_struct;
class xml_document;
}  // namespace pugi

// A handle on one node of an XmlDocument, valid while the document lives. A default-made handle
// is null; every accessor of a null handle throws NilObjectException.
class XmlNode {
 public:
  class ChildIterator;
  class ChildRange;

  XmlNode() = default;

  bool isNull() const { return node_ == nullptr; }

  // Counting and indexing walk the children list: prefer Children() for a walk over all of them.
  qsizetype ChildCount() const;
  XmlNode Child(qsizetype index) const;  // counted from 0; null when out of range
  ChildRange Children() const;           // in document order

  // The name after its prefix and colon (the whole name when it has none); empty for text.
  QString LocalName() const;
  // TextEquals(LocalName(), name), without building the name.
  bool LocalNameEquals(QStringView name) const;

  // For each local name, the first child that has it (null when none), found in one pass.
  template <std::size_t N>
  std::array<XmlNode, N> FirstChildrenNamed(const std::array<QStringView, N>& localNames) const {
    std::array<XmlNode, N> found;
    firstChildrenNamed(localNames.data(), found.data(), N);
    return found;
  }

  // The text of a text or CDATA node (entities and references replaced); empty for an element.
  QString Value() const;

  // The attribute of exactly that qualified name ("prefix:name" as written), empty when missing.
  QString GetAttribute(const char* qualifiedName) const;
  QString GetAttribute(QStringView qualifiedName) const;
  // The same as UTF-8, valid while the document lives.
  std::string_view AttributeUtf8(const char* qualifiedName) const;

  // A plain text (PCDATA) node; a CDATA section is not one.
  bool IsTextNode() const;

  friend bool operator==(const XmlNode&, const XmlNode&) = default;

 protected:
  explicit XmlNode(pugi::xml_node_struct* node) : node_(node) {}
  pugi::xml_node_struct* node_ = nullptr;

 private:
  pugi::xml_node_struct* checked() const;
  void firstChildrenNamed(const QStringView* localNames, XmlNode* found, std::size_t count) const;
  static pugi::xml_node_struct* next(pugi::xml_node_struct* node);
};

class XmlNode::ChildIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = XmlNode;
  using difference_type = std::ptrdiff_t;
  using pointer = const XmlNode*;
  using reference = const XmlNode&;

  ChildIterator() = default;
  const XmlNode& operator*() const { return current_; }
  const XmlNode* operator->() const { return &current_; }
  ChildIterator& operator++() {
    current_.node_ = XmlNode::next(current_.node_);
    return *this;
  }
  ChildIterator operator++(int) {
    ChildIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const ChildIterator&, const ChildIterator&) = default;

 private:
  friend class XmlNode;
  explicit ChildIterator(pugi::xml_node_struct* node) : current_(node) {}
  XmlNode current_;
};

class XmlNode::ChildRange {
 public:
  ChildIterator begin() const { return first_; }
  ChildIterator end() const { return {}; }

 private:
  friend class XmlNode;
  explicit ChildRange(ChildIterator first) : first_(first) {}
  ChildIterator first_;
};

// A parsed XML text; as a node it is the document node, whose children are the root element
// (and any text around it).
//
// The body is taken over and parsed in place, so no second copy of it is made (unless it must
// be converted to UTF-8 first). Every well-formedness error of XML 1.0 throws XmlException, and
// so does an encoding other than UTF-8, UTF-16, ISO-8859-1 and US-ASCII. The document type
// declaration is checked but not applied: entities it declares are never expanded into the
// text, and nothing outside the document is read. Text nodes made only of blanks are kept.
// The text and its tree stay within kMemoryBudget together; a document whose tree would not
// throws XmlException as well.
class XmlDocument : public XmlNode {
 public:
  static constexpr std::size_t kMemoryBudget = std::size_t{960} << 20;

  explicit XmlDocument(QByteArray&& body);
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

 private:
  QByteArray buffer_;
  std::unique_ptr<XmlTreeMemory> treeMemory_;
  std::unique_ptr<pugi::xml_document> document_;
};
