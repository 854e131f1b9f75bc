/*
 * Reduces an HTML page to a small fixed subset of HTML whose size stays within set bounds.
 * FromPage passes the raw bytes through Prescan, which empties scripts, styles, embedded SVG and
 * similar elements and limits how many tags reach the parser; Gumbo parses the result, and Writer
 * walks the tree with an explicit stack, mapping each element through RuleFor to a role that drops
 * it, unwraps it or writes one of a fixed set of tags. Writer keeps running counts of elements,
 * depth, table cells and text bytes, and once a bound is spent it stops writing and closes what is
 * open.
 */
#include "platform/gui/BoundedHtml.h"

#include <gumbo.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace BoundedHtml {
namespace {

// Drop skips an element together with all its content. Unwrap writes no tag of its own but still
// walks the children. The other roles decide how Open writes the element and what structure its
// children inherit.
enum class Role { Drop, Unwrap, Block, Inline, Break, Rule, List, Item, Table, Row, Cell };

struct Rule {
  Role role;
  const char* name = nullptr;  // the tag written, for the roles that write one
};

std::string_view TrimCss(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f";
  const size_t first = text.find_first_not_of(kSpace);
  // For an all-blank text, find_last_not_of would also give npos, and the substr below would
  // throw; the empty view is returned first.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Folds ASCII letters only, which is enough for CSS property names, CSS keywords and tag names.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether an inline style sets display to none: its last display declaration decides, or its last
// important one if it has one.
bool HiddenByStyle(std::string_view style) {
  bool hidden = false;
  bool important = false;
  while (!style.empty()) {
    const size_t end = style.find(';');
    const std::string_view declaration = style.substr(0, end);
    // Consumes the declaration and its semicolon; the last declaration has no semicolon, so the
    // whole rest goes.
    style.remove_prefix(end == std::string_view::npos ? style.size() : end + 1);
    const size_t colon = declaration.find(':');
    if (colon == std::string_view::npos ||
        !EqualsIgnoringCase(TrimCss(declaration.substr(0, colon)), "display"))
      continue;
    std::string_view value = declaration.substr(colon + 1);
    const size_t bang = value.find('!');
    const bool isImportant = bang != std::string_view::npos &&
                             EqualsIgnoringCase(TrimCss(value.substr(bang + 1)), "important");
    value = TrimCss(value.substr(0, bang));
    // Once an important display has been seen, only another important one can change the result:
    // "display:none!important; display:block" stays hidden.
    if (important && !isImportant) continue;
    important = isImportant;
    hidden = EqualsIgnoringCase(value, "none");
  }
  return hidden;
}

bool Hidden(const GumboElement& element) {
  // The bare presence of the hidden attribute hides the element, whatever its value.
  if (gumbo_get_attribute(&element.attributes, "hidden") != nullptr) return true;
  const GumboAttribute* style = gumbo_get_attribute(&element.attributes, "style");
  return style != nullptr && HiddenByStyle(style->value);
}

Rule RuleFor(const GumboElement& element) {
  // Elements outside the HTML namespace, such as those inside svg or math, and hidden elements are
  // dropped with all their content.
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML || Hidden(element)) return {Role::Drop};
  switch (element.tag) {
    case GUMBO_TAG_P:
      return {Role::Block, "p"};
    case GUMBO_TAG_DIV:
      return {Role::Block, "div"};
    case GUMBO_TAG_H1:
      return {Role::Block, "h1"};
    case GUMBO_TAG_H2:
      return {Role::Block, "h2"};
    case GUMBO_TAG_H3:
      return {Role::Block, "h3"};
    case GUMBO_TAG_H4:
      return {Role::Block, "h4"};
    case GUMBO_TAG_H5:
      return {Role::Block, "h5"};
    case GUMBO_TAG_H6:
      return {Role::Block, "h6"};
    case GUMBO_TAG_BLOCKQUOTE:
      return {Role::Block, "blockquote"};
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
      // The legacy preformatted elements all become pre, so their text is later split into lines
      // like that of a real pre.
      return {Role::Block, "pre"};
    case GUMBO_TAG_DL:
      return {Role::Block, "dl"};
    case GUMBO_TAG_DT:
      return {Role::Block, "dt"};
    case GUMBO_TAG_DD:
      return {Role::Block, "dd"};
    case GUMBO_TAG_CENTER:
      return {Role::Block, "center"};
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_MULTICOL:
    case GUMBO_TAG_MARQUEE:
      return {Role::Block, "div"};
    case GUMBO_TAG_HR:
      return {Role::Rule, "hr"};
    case GUMBO_TAG_BR:
      return {Role::Break, "br"};
    case GUMBO_TAG_UL:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_DIR:
      return {Role::List, "ul"};
    case GUMBO_TAG_OL:
      return {Role::List, "ol"};
    case GUMBO_TAG_LI:
      return {Role::Item, "li"};
    case GUMBO_TAG_TABLE:
      return {Role::Table, "table"};
    case GUMBO_TAG_TR:
      return {Role::Row, "tr"};
    case GUMBO_TAG_TD:
      return {Role::Cell, "td"};
    case GUMBO_TAG_TH:
      return {Role::Cell, "th"};
    case GUMBO_TAG_A:
      return {Role::Inline, "a"};
    case GUMBO_TAG_EM:
      return {Role::Inline, "em"};
    case GUMBO_TAG_STRONG:
      return {Role::Inline, "strong"};
    case GUMBO_TAG_SMALL:
      return {Role::Inline, "small"};
    case GUMBO_TAG_BIG:
      return {Role::Inline, "big"};
    case GUMBO_TAG_S:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_DEL:
      return {Role::Inline, "s"};
    case GUMBO_TAG_U:
    case GUMBO_TAG_INS:
      return {Role::Inline, "u"};
    case GUMBO_TAG_CITE:
      return {Role::Inline, "cite"};
    case GUMBO_TAG_DFN:
      return {Role::Inline, "dfn"};
    case GUMBO_TAG_CODE:
      return {Role::Inline, "code"};
    case GUMBO_TAG_VAR:
      return {Role::Inline, "var"};
    case GUMBO_TAG_SAMP:
      return {Role::Inline, "samp"};
    case GUMBO_TAG_KBD:
      return {Role::Inline, "kbd"};
    case GUMBO_TAG_TT:
      return {Role::Inline, "tt"};
    case GUMBO_TAG_SUB:
      return {Role::Inline, "sub"};
    case GUMBO_TAG_SUP:
      return {Role::Inline, "sup"};
    case GUMBO_TAG_I:
      return {Role::Inline, "i"};
    case GUMBO_TAG_B:
      return {Role::Inline, "b"};
    case GUMBO_TAG_SPAN:
      return {Role::Inline, "span"};
    case GUMBO_TAG_NOBR:
      return {Role::Inline, "nobr"};
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_MAP:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_OUTPUT:
    case GUMBO_TAG_PROGRESS:
    case GUMBO_TAG_METER:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_SPACER:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_RP:
      return {Role::Drop};
    default:
      return {Role::Unwrap};  // html, body, font, abbr, mark, unknown tags, ...
  }
}

const char* AttributeValue(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  return attribute != nullptr ? attribute->value : nullptr;
}

// Reads the leading decimal digits of a colspan or rowspan, and stops reading once the value
// exceeds kMaxSpan, so a long run of digits does not keep growing the number. The result is
// clamped into 1..kMaxSpan. An absent or non-numeric value gives 1, "3x" gives 3, and "0" gives 1.
int Span(const GumboElement& element, const char* name) {
  const char* value = AttributeValue(element, name);
  if (value == nullptr) return 1;
  int span = 0;
  for (const char* c = value; *c >= '0' && *c <= '9' && span <= kMaxSpan; ++c)
    span = span * 10 + (*c - '0');
  return std::clamp(span, 1, kMaxSpan);
}

// Requires the HTML namespace, so a foreign element sharing the tag number does not match.
bool IsElement(const GumboNode* node, GumboTag tag) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag &&
         node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// The rows of a table, with or without a section around them; nested tables are not entered.
template <typename Visit>
void ForEachRow(const GumboElement& table, Visit visit) {
  for (unsigned i = 0; i < table.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(table.children.data[i]);
    if (IsElement(child, GUMBO_TAG_TR)) {
      visit(child->v.element);
    } else if (IsElement(child, GUMBO_TAG_TBODY) || IsElement(child, GUMBO_TAG_THEAD) ||
               IsElement(child, GUMBO_TAG_TFOOT)) {
      for (unsigned j = 0; j < child->v.element.children.length; ++j) {
        const auto* row = static_cast<const GumboNode*>(child->v.element.children.data[j]);
        if (IsElement(row, GUMBO_TAG_TR)) visit(row->v.element);
      }
    }
  }
}

// Only the first caption child is considered. If it is hidden, the table gets no caption even when
// a later one is visible.
const GumboNode* CaptionOf(const GumboElement& table) {
  for (unsigned i = 0; i < table.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(table.children.data[i]);
    if (IsElement(child, GUMBO_TAG_CAPTION)) return Hidden(child->v.element) ? nullptr : child;
  }
  return nullptr;
}

struct TableSize {
  long grid = 0;      // cells of the grid QTextTable builds
  long elements = 0;  // rows and cells written
};

// Measures the table before anything of it is written, so Open can admit or flatten it whole. The
// grid is rows plus the tallest rowspan minus one, times the widest row's column total. Example:
// two rows, the first holding cells of colspan 2 and 1, the second one cell of rowspan 3, give (2
// + 3 - 1) × 3 = 12 grid cells and 2 + 3 = 5 elements.
TableSize SizeOf(const GumboElement& table) {
  long rows = 0;
  long widest = 0;
  // Starting at 1 makes a table without rowspans count exactly its rows.
  long tallest = 1;
  long cells = 0;
  ForEachRow(table, [&](const GumboElement& row) {
    ++rows;
    long width = 0;
    for (unsigned i = 0; i < row.children.length; ++i) {
      const auto* cell = static_cast<const GumboNode*>(row.children.data[i]);
      if (!IsElement(cell, GUMBO_TAG_TD) && !IsElement(cell, GUMBO_TAG_TH)) continue;
      ++cells;
      width += Span(cell->v.element, "colspan");
      tallest = std::max<long>(tallest, Span(cell->v.element, "rowspan"));
    }
    widest = std::max(widest, width);
  });
  return {(rows + tallest - 1) * widest, rows + cells};
}

// Writes the bounded markup for a parsed tree in one pass. The walk uses a vector of Frames
// instead of recursion, so deep nesting in the input costs heap memory rather than call depth.
// Each frame holds its node, the index of its next child, and the tag to close when it is popped.
class Writer {
 public:
  std::string Run(const GumboNode* root) {
    out_.reserve(64 * 1024);
    // The root frame has no tag, so closing it writes nothing.
    stack_.push_back(Frame{root});
    while (!stack_.empty() && !done_) {
      Frame& frame = stack_.back();
      if (frame.pendingTag != nullptr) {  // its caption is written
        // This runs right after a caption's frame was popped, so the table tag follows the caption
        // paragraph and comes before the table's rows.
        Start(frame, std::exchange(frame.pendingTag, nullptr), true, frame.node->v.element);
      }
      const GumboVector* children = Children(frame.node);
      // A node without children, or one whose children have all been visited, is closed and
      // popped.
      if (children == nullptr || frame.next >= children->length) {
        Close(frame);
        stack_.pop_back();
        continue;
      }
      const auto* child = static_cast<const GumboNode*>(children->data[frame.next++]);
      switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          // Text inherits the pre flag of the element it sits in; that flag decides whether
          // newlines split the text into lines.
          Text(child->v.text.text, stack_.back().pre);
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          Open(child);  // may grow the stack: `frame` is not used after this
          break;
        // Comments and other node kinds write nothing.
        default:
          break;
      }
    }
    // Whatever is still open when a bound ended the walk.
    while (!stack_.empty()) {
      Close(stack_.back());
      stack_.pop_back();
    }
    return std::move(out_);
  }

 private:
  struct Frame {
    const GumboNode* node;
    // Index of the next child to visit.
    unsigned next = 0;
    const char* tag = nullptr;         // written, so to be closed
    const char* pendingTag = nullptr;  // to be written once the caption above it is
    // Closing a block resets the current block's text and inline counts.
    bool block = false;
    bool pre = false;
    int lists = 0;  // lists and tables around the children, written or flattened
    int tables = 0;
    bool inList = false;  // the nearest list around is written as a list
    // The nearest table around is written as a table, so its rows and cells keep their own tags.
    bool inTable = false;
  };

  static const GumboVector* Children(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
      return &node->v.element.children;
    return nullptr;
  }

  // Chooses, from the element's role and the remaining bounds, whether to write a tag, a
  // replacement or nothing, then pushes a frame so that the children are walked. The roles that
  // return early push no frame, so their children are never visited.
  void Open(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    const Rule rule = RuleFor(element);
    // Copied, not referenced, because the push_back below may reallocate the stack.
    const Frame parent = stack_.back();
    Frame frame{node};
    frame.pre = parent.pre;
    frame.lists = parent.lists;
    frame.tables = parent.tables;
    const GumboNode* caption = nullptr;
    switch (rule.role) {
      case Role::Drop:
        return;
      case Role::Unwrap:
        // A table's sections, or a stray wrapper around list items, keep the structure around.
        frame.inList = parent.inList;
        frame.inTable = parent.inTable;
        break;
      case Role::Block:
        // Without room for one more element, the block and all its content are left out.
        if (!Room(1)) return;
        // Past the depth limit a block writes a line break instead, so its text still starts on a
        // new line.
        if (depth_ < kMaxDepth) {
          Start(frame, rule.name, true, element);
          frame.pre = frame.pre || std::strcmp(rule.name, "pre") == 0;
        } else {
          Break();
        }
        break;
      case Role::Inline:
        // An inline element beyond the depth limit or the per-block inline limit writes no tag,
        // but its children are still walked as plain content.
        if (depth_ < kMaxDepth && inlineInBlock_ < kMaxInlinePerBlock) {
          if (!Room(1)) return;
          ++inlineInBlock_;
          Start(frame, rule.name, false, element);
        }
        break;
      case Role::Break:
        Break();
        return;
      case Role::Rule:
        if (!Room(1)) return;
        out_ += "<hr>";
        ++elements_;
        EndOfBlock();
        return;
      case Role::List:
        frame.lists = parent.lists + 1;
        // A list needs room for itself plus an item within the depth limit. Otherwise it is
        // flattened: it writes no tag, and because inList stays false, its items become divs or
        // breaks.
        if (parent.lists < kMaxListDepth && depth_ + 2 <= kMaxDepth && Room(1)) {
          Start(frame, rule.name, true, element);
          frame.inList = true;
        } else if (done_) {
          return;
        }
        break;
      case Role::Item:
        if (!Room(1)) return;
        // An item directly inside a written list, or inside it through unwrapped elements only,
        // keeps li. Elsewhere it becomes a div, or a break past the depth limit.
        if (parent.inList)
          Start(frame, rule.name, true, element);
        else if (depth_ < kMaxDepth)
          Start(frame, "div", true, element);
        else
          Break();
        break;
      case Role::Table: {
        frame.tables = parent.tables + 1;
        // A table that is flattened anyway is not measured.
        const bool nests = parent.tables < kMaxTableDepth && depth_ + 3 <= kMaxDepth;
        const TableSize size = nests ? SizeOf(element) : TableSize{};
        caption = CaptionOf(element);
        // A table is admitted or flattened as a whole. Its grid must fit within the cells left
        // under kMaxTableCells, and all its rows and cells, plus the caption, must fit within the
        // element bound. When it is admitted, rows and cells are paid for here; this is why Row
        // and Cell give their count back before Start adds it again.
        if (nests && cells_ + size.grid <= kMaxTableCells &&
            Room(1 + size.elements + (caption != nullptr ? 1 : 0))) {
          cells_ += size.grid;
          elements_ += size.elements;  // rows and cells are written whatever comes later
          // With a caption, the table tag is held back. The caption frame is pushed above this one
          // and written first, and Run writes the tag afterwards.
          if (caption != nullptr)
            frame.pendingTag = rule.name;
          else
            Start(frame, rule.name, true, element);
          frame.inTable = true;
        } else if (done_) {
          return;
        }
        break;
      }
      case Role::Row:
        if (parent.inTable) {
          --elements_;  // counted with the table
          Start(frame, rule.name, true, element);
          // A row marks its cells as belonging to a written table. A tbody, thead or tfoot between
          // them passes this on by being unwrapped.
          frame.inTable = true;
        } else {
          // A row of a flattened table becomes a paragraph of its cells' texts.
          if (!Room(1)) return;
          if (depth_ < kMaxDepth)
            Start(frame, "div", true, element);
          else
            Break();
        }
        break;
      case Role::Cell:
        if (parent.inTable) {
          --elements_;
          Start(frame, rule.name, true, element);
        } else {
          // A cell of a flattened table starts with a space, so the words of neighbouring cells
          // stay apart.
          Text(" ", false);
        }
        break;
    }
    // This is skipped while a table tag is pending, because Start will write the id together with
    // that tag.
    if (frame.tag == nullptr && frame.pendingTag == nullptr) Target(element);
    stack_.push_back(frame);
    // The caption is pushed last, so it is walked before the table's rows.
    if (caption != nullptr) OpenCaption(caption);
  }

  // A caption is written as a paragraph above its table; the table's walk skips it.
  void OpenCaption(const GumboNode* caption) {
    // The frame that Open has just pushed for the table.
    const Frame& table = stack_.back();
    Frame frame{caption};
    frame.pre = table.pre;
    frame.lists = table.lists;
    frame.tables = table.tables;
    if (!Room(1)) return;
    if (depth_ < kMaxDepth)
      Start(frame, "p", true, caption->v.element);
    else
      Break();
    stack_.push_back(frame);
  }

  // An element written without a tag of its own keeps its id as a target of in-page links.
  void Target(const GumboElement& element) {
    const char* id = AttributeValue(element, "id");
    // Targets count as inline elements, so a block full of ids is bounded like a block full of
    // links.
    if (id == nullptr || *id == '\0' || inlineInBlock_ >= kMaxInlinePerBlock || !Room(1)) return;
    out_ += "<a";
    Attribute("name", id);
    out_ += "></a>";
    ++elements_;
    ++inlineInBlock_;
  }

  // Whether `count` more elements fit; when none does, nothing more is written at all.
  bool Room(long count) {
    if (elements_ + count <= kMaxElements) return true;
    // A request that is merely too large, such as a big table, fails without ending the walk, so
    // smaller content after it can still be written.
    if (elements_ >= kMaxElements) done_ = true;
    return false;
  }

  // Each written tag costs one element and one level of depth. A block tag also restarts the
  // per-block text and inline counts, so each block gets a budget of its own.
  void Start(Frame& frame, const char* tag, bool block, const GumboElement& element) {
    out_ += '<';
    out_ += tag;
    Attributes(tag, element);
    out_ += '>';
    ++elements_;
    ++depth_;
    frame.tag = tag;
    frame.block = block;
    if (block) EndOfBlock();
  }

  void Close(const Frame& frame) {
    // Frames without a tag (unwrapped, flattened or root) close silently, and depth goes back down
    // only for frames whose Start raised it.
    if (frame.tag == nullptr) return;
    out_ += "</";
    out_ += frame.tag;
    out_ += '>';
    --depth_;
    if (frame.block) EndOfBlock();
  }

  void EndOfBlock() {
    blockText_ = 0;
    inlineInBlock_ = 0;
  }

  void Break() {
    // A break costs one inline slot and one byte of block text. When no slot or element is left, a
    // space keeps the words on either side apart instead.
    if (inlineInBlock_ < kMaxInlinePerBlock && elements_ < kMaxElements) {
      out_ += "<br>";
      ++elements_;
      ++inlineInBlock_;
      blockText_ += 1;
    } else {
      Text(" ", false);
    }
  }

  // Only a fixed set of attributes is carried over, chosen by the tag written: href and name on
  // links, id elsewhere, a normalised border on tables, spans on cells, and a known align value on
  // blocks.
  void Attributes(std::string_view tag, const GumboElement& element) {
    if (tag == "a") {
      if (const char* href = AttributeValue(element, "href")) Attribute("href", href);
      const char* name = AttributeValue(element, "name");
      // A link without a name keeps its id as its name, so it stays a link target.
      if (name == nullptr) name = AttributeValue(element, "id");
      if (name != nullptr) Attribute("name", name);
    } else if (const char* id = AttributeValue(element, "id")) {
      Attribute("id", id);
    }
    if (tag == "table") {
      const char* border = AttributeValue(element, "border");
      // Any border other than "0" becomes border="1"; the width the page gives is not carried
      // over.
      if (border != nullptr && std::string_view(border) != "0") out_ += " border=\"1\"";
    } else if (tag == "td" || tag == "th") {
      // Since Span gives at least 1, a missing or zero span writes nothing.
      if (const int span = Span(element, "colspan"); span > 1)
        out_ += " colspan=\"" + std::to_string(span) + '"';
      if (const int span = Span(element, "rowspan"); span > 1)
        out_ += " rowspan=\"" + std::to_string(span) + '"';
    }
    // tag[0] == 'h' catches h1 to h6; hr never gets here, because it is written without Start.
    if (tag == "p" || tag == "div" || tag == "td" || tag == "th" || tag[0] == 'h') {
      if (const char* align = AttributeValue(element, "align")) {
        for (const char* known : {"left", "right", "center", "justify"}) {
          // Matched without regard to case and written in the known lower-case spelling, so the
          // page's own text never reaches the output: "CENTER" gives align="center".
          if (strcasecmp(align, known) == 0) {
            out_ += " align=\"";
            out_ += known;
            out_ += '"';
          }
        }
      }
    }
  }

  void Attribute(const char* name, std::string_view value) {
    // An overlong value drops the whole attribute rather than writing a cut one.
    if (value.size() > size_t(kMaxAttributeBytes)) return;
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    Escape(value, true);
    out_ += '"';
  }

  // Writes escaped text, bounded both by the bytes left in the current block and by the bytes left
  // in the whole output. Inside pre, the text is taken one line at a time and each line ends its
  // block; elsewhere the whole run is one piece, and whatever exceeds the room is lost.
  void Text(std::string_view text, bool pre) {
    while (!text.empty() && !done_) {
      std::string_view line = text;
      const size_t newline = pre ? text.find('\n') : std::string_view::npos;
      if (newline != std::string_view::npos) line = text.substr(0, newline + 1);
      text.remove_prefix(line.size());
      // The room is the smaller of the two remaining budgets: with 10 bytes left in the block and
      // 100 in total, a 25-byte line is cut to at most 10 bytes.
      const long room = std::min<long>(kMaxBlockTextBytes - blockText_, kMaxTextBytes - text_);
      // The room can fall below zero, because a break adds a byte without checking, so it is
      // floored at 0.
      if (long(line.size()) > room) line = CutAtCharacter(line, size_t(std::max(room, 0L)));
      Escape(line, false);
      blockText_ += long(line.size());
      text_ += long(line.size());
      if (newline != std::string_view::npos) {
        // Each line of a pre is a block of its own, and counts as one.
        blockText_ = 0;
        if (++elements_ >= kMaxElements) done_ = true;
      }
      // Once the total text bound is reached, nothing more is written.
      if (text_ >= kMaxTextBytes) done_ = true;
    }
  }

  static std::string_view CutAtCharacter(std::string_view text, size_t size) {
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return text.substr(0, size);
  }

  // Escapes &, < and > everywhere, and double quotes only in attribute values, which are always
  // written between double quotes.
  void Escape(std::string_view text, bool attribute) {
    for (const char c : text) {
      switch (c) {
        case '&':
          out_ += "&amp;";
          break;
        case '<':
          out_ += "&lt;";
          break;
        case '>':
          out_ += "&gt;";
          break;
        case '"':
          if (attribute) {
            out_ += "&quot;";
            break;
          }
          [[fallthrough]];
        default:
          out_ += c;
      }
    }
  }

  std::string out_;
  std::vector<Frame> stack_;
  // Tags, breaks, targets and pre lines written, counted against kMaxElements; the rows and cells
  // of admitted tables are counted in advance.
  long elements_ = 0;
  // The written tags currently open.
  int depth_ = 0;
  // The grid cells of all admitted tables together.
  long cells_ = 0;
  // The text bytes written in the whole output.
  long text_ = 0;
  // This count and inlineInBlock_ are reset by EndOfBlock.
  long blockText_ = 0;
  int inlineInBlock_ = 0;
  // Set once the element or text bound is spent; Run then stops walking and only closes what is
  // open.
  bool done_ = false;
};

// The markup before parsing. The content of elements the bounding drops whole (an icon sprite, a
// script) is cut out and counts nothing toward kMaxTags; the scan follows the tokenizer's rules
// for tags, comments, raw text and foreign content far enough to end each such element where the
// parser ends it.
class Prescan {
 public:
  explicit Prescan(std::string_view page) : page_(page) {}

  std::string Run() {
    std::string out;
    size_t copied = 0;
    size_t at = 0;
    // Every "<" parsed counts, also one inside a tag, a comment or raw text: where this scan and
    // the parser disagree, only what is cut out is changed, never the bound.
    size_t tokenEnd = 0;
    // Every '<' found is counted, so at most kMaxTags of them are examined. At the limit, the page
    // is dropped from that '<' on.
    for (int tags = 0;; ++tags) {
      const size_t lt = page_.find('<', at);
      if (lt == std::string_view::npos) break;
      if (tags == kMaxTags) return out.append(page_.substr(copied, lt - copied));
      at = lt + 1;
      // A '<' inside the previous token (an attribute value, a comment or raw text) is counted but
      // not read as a tag.
      if (lt < tokenEnd) continue;
      const Token token = Read(lt, false);
      tokenEnd = token.end;
      if (token.kind != Token::Start) continue;
      // These elements are replaced by an empty element of the same name, and the scan resumes
      // after their end.
      if (IsAny(token.name, {"script", "style", "iframe", "noscript", "template", "svg", "math"})) {
        out.append(page_.substr(copied, lt - copied));
        out += '<';
        out += token.name;
        out += "></";
        out += token.name;
        out += '>';
        copied = at = tokenEnd = SkipElement(token);
      } else if (IsAny(token.name, {"title", "textarea", "xmp", "noembed", "noframes"})) {
        // The content of these raw-text elements is kept, but it is not scanned for tags.
        tokenEnd = RawTextEnd(token.end, token.name);
      } else if (SameName(token.name, "plaintext")) {
        // After plaintext the parser reads everything as text, so no later '<' is a tag.
        tokenEnd = page_.size();
      }
    }
    return out.append(page_.substr(copied));
  }

 private:
  struct Token {
    enum Kind { Text, Comment, Start, End } kind;
    size_t end;  // just past the token
    std::string_view name = {};
    bool selfClosing = false;
  };

  enum class Content { Html, Foreign };
  struct Open {
    std::string_view name;
    Content content;
    long depth;  // nested elements of the same name
  };

  static bool SameName(std::string_view a, std::string_view b) { return EqualsIgnoringCase(a, b); }

  static bool IsAny(std::string_view name, std::initializer_list<std::string_view> lowers) {
    return std::any_of(lowers.begin(), lowers.end(),
                       [name](std::string_view lower) { return SameName(name, lower); });
  }

  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  }
  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  size_t Past(size_t found, size_t length) const {
    return found == std::string_view::npos ? page_.size() : found + length;
  }

  // Classifies the token that starts at `lt` the way the HTML tokenizer does, far enough to find
  // where it ends. The cases are comments (including the abrupt "<!-->" and "<!--->"), CDATA in
  // foreign content, bogus comments, a '<' that is only text, and start and end tags.
  Token Read(size_t lt, bool foreign) const {
    const std::string_view rest = page_.substr(lt);
    if (rest.starts_with("<!--")) {
      if (rest.substr(4).starts_with(">")) return {Token::Comment, lt + 5};
      if (rest.substr(4).starts_with("->")) return {Token::Comment, lt + 6};
      // An unclosed comment runs to the end of the page.
      return {Token::Comment, Past(page_.find("-->", lt + 4), 3)};
    }
    if (foreign && rest.starts_with("<![CDATA["))
      return {Token::Comment, Past(page_.find("]]>", lt + 9), 3)};
    if (rest.starts_with("<!") || rest.starts_with("<?"))
      return {Token::Comment, Past(page_.find('>', lt + 2), 1)};
    const bool end = rest.starts_with("</");
    const size_t name = lt + (end ? 2 : 1);
    if (name >= page_.size() || !IsLetter(page_[name])) {
      // A '<' not followed by a letter is plain text, and the scan moves on by one character.
      if (!end) return {Token::Text, lt + 1};
      return {Token::Comment, Past(page_.find('>', name), 1)};  // "</>" or a bogus comment
    }
    size_t nameEnd = name;
    while (nameEnd < page_.size() && !IsSpace(page_[nameEnd]) && page_[nameEnd] != '/' &&
           page_[nameEnd] != '>')
      ++nameEnd;
    const size_t gt = TagEnd(nameEnd);
    // A tag is self-closing when the character just before its '>' is '/'.
    return {end ? Token::End : Token::Start, Past(gt, 1), page_.substr(name, nameEnd - name),
            gt != std::string_view::npos && page_[gt - 1] == '/'};
  }

  // The ">" that ends a tag, past its attributes' quoted values.
  size_t TagEnd(size_t at) const {
    // `value` is true right after '=', spaces included; only there does a quote open a quoted
    // value, and elsewhere a quote is an ordinary character.
    bool value = false;
    for (; at < page_.size(); ++at) {
      const char c = page_[at];
      if (c == '>') return at;
      if (value && (c == '"' || c == '\'')) {
        at = page_.find(c, at + 1);
        // An unclosed quote makes the tag run to the end of the page.
        if (at == std::string_view::npos) return at;
        value = false;
      } else if (c == '=') {
        value = true;
      } else if (!IsSpace(c)) {
        value = false;
      }
    }
    return std::string_view::npos;
  }

  // Where the end tag of raw text starts.
  size_t RawTextEnd(size_t at, std::string_view name) const {
    // A "</" that is not followed by the name and a delimiter does not end raw text, so inside
    // script, "</scriptx>" is passed over.
    for (;; at += 2) {
      at = page_.find("</", at);
      // Without an end tag, the raw text runs to the end of the page.
      if (at == std::string_view::npos) return page_.size();
      const size_t after = at + 2 + name.size();
      if (SameName(page_.substr(at + 2, name.size()), name) &&
          (after == page_.size() || IsSpace(page_[after]) || page_[after] == '/' ||
           page_[after] == '>'))
        return at;
    }
  }

  static bool IsRawText(std::string_view name) {
    return IsAny(name, {"script", "style", "iframe", "noscript", "title", "textarea", "xmp",
                        "noembed", "noframes"});
  }

  // Start tags that end foreign content.
  static bool BreaksOut(std::string_view name) {
    return IsAny(
        name,
        {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
         "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
         "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
         "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
         "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"});
  }

  // Inside these elements, the content of svg or math is read as HTML again.
  static bool IsIntegrationPoint(std::string_view root, std::string_view name) {
    if (SameName(root, "svg")) return IsAny(name, {"foreignobject", "desc", "title"});
    return IsAny(name, {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
  }

  // Where the element that `start` opens ends: past its end tag, or where foreign content is
  // broken out of.
  size_t SkipElement(const Token& start) const {
    // A raw-text element ends just past its end tag, or at the end of the page if it has none.
    if (IsRawText(start.name)) {
      const size_t end = RawTextEnd(start.end, start.name);
      return end == page_.size() ? end : Read(end, false).end;
    }
    const bool foreign = SameName(start.name, "svg") || SameName(start.name, "math");
    // A self-closing svg or math has no content to skip.
    if (foreign && start.selfClosing) return start.end;
    // Only elements that change how the content is read are followed, so the stack stays short
    // for any nesting of ordinary elements.
    std::vector<Open> open{{start.name, foreign ? Content::Foreign : Content::Html, 1}};
    size_t at = start.end;
    while (!open.empty()) {
      const size_t lt = page_.find('<', at);
      if (lt == std::string_view::npos) return page_.size();
      const Open& top = open.back();
      const Token token = Read(lt, top.content == Content::Foreign);
      at = token.end;
      // A start tag with the same name nests one level deeper, unless it self-closes in foreign
      // content, where it opens nothing.
      if (token.kind == Token::Start && SameName(token.name, top.name) &&
          !(top.content == Content::Foreign && token.selfClosing)) {
        ++open.back().depth;
      } else if (token.kind == Token::End && SameName(token.name, top.name)) {
        // Popping the outermost entry ends the loop, with `at` just past the matching end tag.
        if (--open.back().depth == 0) open.pop_back();
      } else if (top.content == Content::Foreign) {
        if ((token.kind == Token::Start && BreaksOut(token.name)) ||
            (token.kind == Token::End && IsAny(token.name, {"p", "br"}))) {
          while (!open.empty() && open.back().content == Content::Foreign) open.pop_back();
          if (open.empty()) return lt;
          at = lt;  // read again as HTML
        } else if (token.kind == Token::Start && !token.selfClosing &&
                   IsIntegrationPoint(top.name, token.name)) {
          // Inside an integration point the content is HTML again until the integration point's
          // end tag.
          open.push_back({token.name, Content::Html, 1});
        }
      } else if (token.kind == Token::Start) {
        // Raw text is jumped over without being searched for tags; its end tag is then read as an
        // ordinary token.
        if (IsRawText(token.name))
          at = RawTextEnd(token.end, token.name);
        else if (SameName(token.name, "plaintext"))
          return page_.size();
        else if (SameName(token.name, "template"))
          open.push_back({token.name, Content::Html, 1});
        else if ((SameName(token.name, "svg") || SameName(token.name, "math")) &&
                 !token.selfClosing)
          open.push_back({token.name, Content::Foreign, 1});
      }
    }
    return at;
  }

  std::string_view page_;
};

}  // namespace

// Prescan runs first, then the reduced page is parsed and written. An empty text is returned when
// the parser gives no output.
QString FromPage(QByteArrayView page) {
  const std::string parsed = Prescan(std::string_view(page.data(), size_t(page.size()))).Run();
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the error list of a hostile page is as large as the page
  // gumbo_destroy_output takes the same options that the parse used.
  const auto destroy = [&options](GumboOutput* output) { gumbo_destroy_output(&options, output); };
  // Declared after `parsed`, so the output is destroyed before the buffer it was parsed from.
  const std::unique_ptr<GumboOutput, decltype(destroy)> output(
      gumbo_parse_with_options(&options, parsed.data(), parsed.size()), destroy);
  if (output == nullptr) return {};
  const std::string html = Writer().Run(output->document);
  return QString::fromUtf8(html.data(), qsizetype(html.size()));
}

}  // namespace BoundedHtml
