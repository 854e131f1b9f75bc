/*
 * Checks an XML body for well-formedness in two passes over its UTF-8 text. CheckCharacters first
 * validates the encoding and the allowed characters of the whole text; then a BodyChecker walks
 * the markup from the root's offset, using the prolog's entity table. Each referenced internal
 * entity is checked by a nested BodyChecker over its replacement text, and a thread-local
 * EntityChecks records the entities already found good and those still being checked. Every error
 * throws XmlException carrying the byte offset where it was found.
 */
#include "platform/xml/XmlWellFormed.h"

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/core/Exceptions.h"

namespace {

// Every error is raised here, so each message ends in an offset, counted from the start of the
// text being checked.
[[noreturn]] void Fail(const char* what, std::size_t offset) {
  throw XmlException(std::string("XML parse error: ") + what + " at offset " +
                     std::to_string(offset));
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first byte at or after `p` that is one of a, b, c, or `end`. Sixteen bytes at a time:
// most of a feed is text and attribute values that hold none of them.
const char* FindAny(const char* p, const char* end, char a, char b, char c) {
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                     _mm_cmpeq_epi8(v, vc));
    // Each matching byte sets one bit of the mask, so the lowest set bit is the first match; e.g.
    // a mask of 0b1000 gives p + 3.
    if (const int mask = _mm_movemask_epi8(hit))
      return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
  for (; p < end; ++p)
    if (*p == a || *p == b || *p == c) return p;
  return end;
}

// Decodes one UTF-8 sequence (already known to be valid) at `p`; advances `p`.
char32_t Decode(const char*& p) {
  const auto b0 = static_cast<unsigned char>(*p++);
  if (b0 < 0x80) return b0;
  // The lead byte gives the number of continuation bytes and keeps its payload bits; e.g. E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  char32_t cp = b0 & (0x3F >> extra);
  while (extra-- > 0) cp = (cp << 6) | (static_cast<unsigned char>(*p++) & 0x3F);
  return cp;
}

// XML 1.0 (fifth edition) name characters.
bool IsNameStartBeyondAscii(char32_t c) {
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameCharBeyondAscii(char32_t c) {
  return IsNameStartBeyondAscii(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// For each ASCII byte: 1 a name may start with it, 2 a name may go on with it.
constexpr std::array<std::uint8_t, 128> kAsciiName = [] {
  std::array<std::uint8_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    // E.g. 'a' gets 3, '-' and '7' get only 2, and '/' gets 0.
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    const bool more = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
    table[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>((start ? 1 : 0) | (more ? 2 : 0));
  }
  return table;
}();

// The first byte at or after `p` that is not an ASCII name character, or `end`.
const char* SkipAsciiNameChars(const char* p, const char* end) {
  const auto between = [](__m128i v, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Setting bit 0x20 maps each upper-case letter onto its lower-case one, so a single range test
    // covers both cases.
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    // Bytes from 0x80 up are negative in these signed compares, fall in no range and end the ASCII
    // run, which leaves their decoding to the caller.
    __m128i name = _mm_or_si128(between(lower, 'a', 'z'), between(v, '-', ':'));  // - . / 0-9 :
    // The range from '-' to ':' includes '/', which is removed again here.
    name = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), name);
    name = _mm_or_si128(name, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    const int mask = ~_mm_movemask_epi8(name) & 0xFFFF;
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80 &&
         (kAsciiName[static_cast<unsigned char>(*p)] & 2))
    ++p;
  return p;
}

bool IsNameStart(char32_t c) {
  return c < 0x80 ? (kAsciiName[c] & 1) != 0 : IsNameStartBeyondAscii(c);
}

bool IsNameChar(char32_t c) {
  return c < 0x80 ? (kAsciiName[c] & 2) != 0 : IsNameCharBeyondAscii(c);
}

// Character by character checks of the whole text: valid UTF-8 and only the characters XML
// allows. Blocks of plain printable ASCII, nearly all of a feed, pass sixteen bytes at a time.
void CheckCharacters(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (p < end) {
    if (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed compare: bytes from 0x80 up count as below 0x20 too and take the slow path.
      const __m128i low = _mm_cmplt_epi8(v, space);
      const __m128i blank = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
      // A block passes only when none of its bytes is below 0x20, except tab, line feed and
      // carriage return.
      if (_mm_movemask_epi8(_mm_andnot_si128(blank, low)) == 0) {
        p += 16;
        continue;
      }
    }
    const auto b0 = static_cast<unsigned char>(*p);
    if (b0 < 0x80) {
      if (b0 < 0x20 && b0 != '\t' && b0 != '\n' && b0 != '\r')
        Fail("a character that XML does not allow", static_cast<std::size_t>(p - text.data()));
      ++p;
      continue;
    }
    const std::size_t at = static_cast<std::size_t>(p - text.data());
    int extra;
    char32_t min;
    // C0 and C1 could start only overlong forms, F5 and above only values past 0x10FFFF, and 80 to
    // BF are continuation bytes; all of these fail at once.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1;
      min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2;
      min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3;
      min = 0x10000;
    } else {
      Fail("text that is not UTF-8", at);
    }
    // The continuation bytes must lie inside the text; e.g. a two-byte lead as the last byte
    // fails.
    if (end - p <= extra) Fail("text that is not UTF-8", at);
    for (int i = 1; i <= extra; ++i)
      if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) Fail("text that is not UTF-8", at);
    const char32_t cp = Decode(p);
    // min rejects overlong forms, e.g. E0 80 80 decodes to 0, which is below 0x800; ED A0 80
    // decodes to a surrogate and fails too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      Fail("text that is not UTF-8", at);
    if (cp == 0xFFFE || cp == 0xFFFF) Fail("a character that XML does not allow", at);
  }
}

// The markup of the body, token by token. Characters are already checked; what is left is the
// grammar, the nesting and the references.
class BodyChecker {
 public:
  // entityDepth_ is 0 for the document and one more for each entity text nested inside it.
  BodyChecker(std::string_view text, const XmlProlog& prolog, int entityDepth)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        prolog_(prolog),
        entityDepth_(entityDepth) {}

  // The document from its root element on.
  void Document(std::size_t rootStart) {
    p_ = begin_ + rootStart;
    Content(/*fragment=*/false);
  }

  // An entity's replacement text where it is referenced in content: balanced on its own.
  void Fragment() {
    p_ = begin_;
    Content(/*fragment=*/true);
  }

  // An entity's replacement text where it is referenced in an attribute value.
  void AttributeText() {
    p_ = begin_;
    AttributeValue(end_);
  }

 private:
  std::size_t Offset(const char* at) const { return static_cast<std::size_t>(at - begin_); }
  [[noreturn]] void FailAt(const char* what, const char* at) const { Fail(what, Offset(at)); }
  bool Starts(std::string_view s) const {
    return static_cast<std::size_t>(end_ - p_) >= s.size() &&
           std::memcmp(p_, s.data(), s.size()) == 0;
  }

  // A name at p_; returns it and moves past it.
  std::string_view Name() {
    // The first character is decoded even when it is not ASCII, because the rules for a name's
    // first character differ from those for the rest.
    const char* const start = p_;
    if (p_ >= end_) FailAt("a name was expected", p_);
    const char* q = p_;
    if (!IsNameStart(Decode(q))) FailAt("a name was expected", p_);
    p_ = q;
    for (;;) {
      // Plain ASCII names run in this loop alone.
      p_ = SkipAsciiNameChars(p_, end_);
      if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x80) break;
      q = p_;
      // A non-ASCII character that cannot go on a name ends the name without error; the caller
      // then judges what follows.
      if (!IsNameCharBeyondAscii(Decode(q))) break;
      p_ = q;
    }
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  bool SkipBlanks() {
    const char* const start = p_;
    while (p_ < end_ && IsBlank(*p_)) ++p_;
    return p_ != start;
  }

  void Expect(char c) {
    if (p_ >= end_ || *p_ != c) FailAt("unexpected markup", p_);
    ++p_;
  }

  void Content(bool fragment) {
    // Each entry is the offset of an open element's name from begin_; that name is compared again
    // only when its end tag arrives.
    std::vector<std::uint32_t> open;  // offsets of the open elements' names
    bool rootDone = false;
    while (p_ < end_) {
      // A fragment already lies within an element, so text, references and CDATA are allowed at
      // its top level.
      const bool inside = !open.empty() || fragment;
      const char* const stop = FindAny(p_, end_, '<', '&', ']');
      if (!inside) {
        // Outside the root only blanks may appear, e.g. the newline between the root's end tag and
        // a trailing comment.
        for (const char* q = p_; q < stop; ++q)
          if (!IsBlank(*q)) FailAt("text outside the root element", q);
      }
      p_ = stop;
      if (p_ == end_) break;
      if (*p_ == ']') {
        if (!inside) FailAt("text outside the root element", p_);
        // A lone "]" is ordinary text; only "]]>" is rejected.
        if (Starts("]]>")) FailAt("\"]]>\" in text", p_);
        ++p_;
        continue;
      }
      if (*p_ == '&') {
        if (!inside) FailAt("a reference outside the root element", p_);
        Reference(/*inAttribute=*/false);
        continue;
      }
      // Markup.
      const char* const lt = p_;
      ++p_;
      if (p_ < end_ && *p_ == '/') {
        ++p_;
        const char* const name = p_;
        const std::string_view n = Name();
        SkipBlanks();
        Expect('>');
        if (open.empty()) FailAt("an end tag without its start tag", lt);
        const char* const started = begin_ + open.back();
        open.pop_back();
        // The start tag's name lies before this one, so it cannot run past the end.
        std::size_t same = 0;
        while (same < n.size() && started[same] == name[same]) ++same;
        if (same != n.size() || NameContinues(started + n.size()))
          FailAt("an end tag that does not match its start tag", lt);
        if (open.empty() && !fragment) rootDone = true;
      } else if (Starts("!--")) {
        p_ += 3;
        Comment();
      } else if (Starts("![CDATA[")) {
        if (!inside) FailAt("a CDATA section outside the root element", lt);
        p_ += 8;
        const std::size_t close =
            std::string_view(p_, static_cast<std::size_t>(end_ - p_)).find("]]>");
        if (close == std::string_view::npos) FailAt("an unclosed CDATA section", lt);
        p_ += close + 3;
      } else if (p_ < end_ && *p_ == '?') {
        ++p_;
        ProcessingInstruction(lt);
      } else {
        // After the root's end tag, any further start tag would be a second root.
        if (rootDone) FailAt("a second root element", lt);
        const char* const name = p_;
        // The name's offset is pushed only for a start tag; at top level an empty-element tag such
        // as <doc/> is the whole root.
        if (StartTag())
          open.push_back(static_cast<std::uint32_t>(name - begin_));
        else if (open.empty() && !fragment)
          rootDone = true;
      }
    }
    // The innermost open element is reported, at its name.
    if (!open.empty()) FailAt("an unclosed element", begin_ + open.back());
    if (!fragment && !rootDone) FailAt("no root element", p_);
  }

  bool NameContinues(const char* at) const {
    const auto c = static_cast<unsigned char>(*at);
    if (c < 0x80) return IsNameChar(c);
    const char* q = at;
    return IsNameChar(Decode(q));
  }

  // After "<!--".
  void Comment() {
    // Points back at "<!--", so an unclosed comment is reported where it began.
    const char* const start = p_ - 4;
    for (;;) {
      // Passing '-' three times makes FindAny look for '-' alone; a single '-' is stepped over,
      // and "--" must be followed by ">".
      const char* const dash = FindAny(p_, end_, '-', '-', '-');
      if (end_ - dash < 2) FailAt("an unclosed comment", start);
      if (dash[1] == '-') {
        if (end_ - dash < 3 || dash[2] != '>') FailAt("\"--\" in a comment", dash);
        p_ = dash + 3;
        return;
      }
      p_ = dash + 1;
    }
  }

  // After "<?".
  void ProcessingInstruction(const char* lt) {
    const std::string_view target = Name();
    // The target "xml" is refused in any case; the document's own declaration lies before
    // rootStart and is never reached here.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
        (target[2] | 0x20) == 'l')
      FailAt("an XML declaration that is not at the start", lt);
    if (Starts("?>")) {
      p_ += 2;
      return;
    }
    // A target with content needs a blank after it, as in <?pi data?>, while <?pi?> closes at
    // once.
    if (!SkipBlanks()) FailAt("a malformed processing instruction", lt);
    const std::size_t close = std::string_view(p_, static_cast<std::size_t>(end_ - p_)).find("?>");
    if (close == std::string_view::npos) FailAt("an unclosed processing instruction", lt);
    p_ += close + 2;
  }

  // After "<"; true for a start tag, false for an empty-element tag.
  bool StartTag() {
    const char* const lt = p_ - 1;
    Name();
    // Holds views into the text, for the attributes of this tag only.
    attributes_.clear();
    for (;;) {
      const bool blank = SkipBlanks();
      if (p_ >= end_) FailAt("an unclosed tag", lt);
      if (*p_ == '>') {
        ++p_;
        return true;
      }
      if (*p_ == '/') {
        ++p_;
        Expect('>');
        return false;
      }
      // E.g. <a x="1"y="2"> fails here, at y.
      if (!blank) FailAt("attributes must be separated by blanks", p_);
      const char* const at = p_;
      const std::string_view name = Name();
      SkipBlanks();
      Expect('=');
      SkipBlanks();
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\''))
        FailAt("an attribute value without quotes", p_);
      const char quote = *p_++;
      for (;;) {
        p_ = FindAny(p_, end_, quote, '<', '&');
        if (p_ == end_) FailAt("an unclosed attribute value", at);
        if (*p_ == quote) break;
        if (*p_ == '<') FailAt("\"<\" in an attribute value", p_);
        // Reference moves p_ past the reference, and the search for the closing quote goes on from
        // there.
        Reference(/*inAttribute=*/true);
      }
      ++p_;
      NoteAttribute(name, at);
    }
  }

  // Each attribute once per element: a few are compared in a row, many go through a set.
  void NoteAttribute(std::string_view name, const char* at) {
    constexpr std::size_t kLinear = 16;
    if (attributes_.size() < kLinear) {
      for (const std::string_view seen : attributes_)
        if (seen == name) FailAt("an attribute given twice", at);
      attributes_.push_back(name);
      // The sixteenth name fills the set with every name so far, and from the seventeenth on,
      // lookups use the set. The set is reassigned whenever a tag reaches sixteen, so names left
      // by an earlier tag never count.
      if (attributes_.size() == kLinear) attributeSet_ = {attributes_.begin(), attributes_.end()};
      return;
    }
    if (!attributeSet_.insert(name).second) FailAt("an attribute given twice", at);
  }

  // The value from p_ to `close`.
  void AttributeValue(const char* close) {
    while (p_ < close) {
      // Passing '&' twice searches for two characters only; quotes are plain text in a replacement
      // text, since no quoted literal ends inside it.
      const char* const hit = FindAny(p_, close, '<', '&', '&');
      p_ = hit;
      if (p_ == close) return;
      if (*p_ == '<') FailAt("\"<\" in an attribute value", p_);
      Reference(/*inAttribute=*/true);
    }
  }

  // At "&".
  void Reference(bool inAttribute) {
    const char* const amp = p_++;
    if (p_ < end_ && *p_ == '#') {
      ++p_;
      // Only a lower-case x begins a hexadecimal reference.
      const bool hex = p_ < end_ && *p_ == 'x';
      if (hex) ++p_;
      std::uint32_t value = 0;
      const char* const digits = p_;
      for (; p_ < end_ && *p_ != ';'; ++p_) {
        const char c = *p_;
        std::uint32_t d;
        if (c >= '0' && c <= '9')
          d = static_cast<std::uint32_t>(c - '0');
        else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
          d = static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
        else
          FailAt("a malformed character reference", amp);
        value = value * (hex ? 16u : 10u) + d;
        // Checking after every digit stops value from wrapping: before a digit it is at most
        // 0x10FFFF, and 0x10FFFF × 16 + 15 still fits in 32 bits.
        if (value > 0x10FFFF) FailAt("a reference to a character that XML does not allow", amp);
      }
      if (p_ == digits || p_ >= end_) FailAt("a malformed character reference", amp);
      ++p_;
      // E.g. &#x1F600; gives 0x1F600 and passes, while &#0; and &#xFFFE; fail.
      const bool allowed = value == 0x9 || value == 0xA || value == 0xD ||
                           (value >= 0x20 && value <= 0xD7FF) ||
                           (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
      if (!allowed) FailAt("a reference to a character that XML does not allow", amp);
      return;
    }
    const std::string_view name = Name();
    if (p_ >= end_ || *p_ != ';') FailAt("a malformed entity reference", amp);
    ++p_;
    if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") return;
    const auto found = prolog_.entities.find(std::string(name));
    if (found == prolog_.entities.end()) {
      // The unread declarations may define the name, so the reference is accepted without a check.
      if (prolog_.undeclaredAllowed) return;
      FailAt("an undefined entity", amp);
    }
    const XmlProlog::Entity& entity = found->second;
    if (entity.kind == XmlProlog::Entity::kUnparsed)
      FailAt("a reference to an unparsed entity", amp);
    if (entity.kind == XmlProlog::Entity::kExternal) {
      if (inAttribute) FailAt("a reference to an external entity in an attribute value", amp);
      return;  // never read
    }
    // Only internal entities reach this point, and their replacement text was taken from the
    // prolog.
    CheckEntity(found->first, entity.text, inAttribute, amp);
  }

  // The replacement text of an internal entity is checked where it is used, once per use
  // kind, without expanding it into the document.
  void CheckEntity(const std::string& name, const std::string& text, bool inAttribute,
                   const char* amp);

  const char* const begin_;
  const char* const end_;
  const char* p_ = nullptr;
  const XmlProlog& prolog_;
  const int entityDepth_;
  std::vector<std::string_view> attributes_;
  std::unordered_set<std::string_view> attributeSet_;
};

// Entities checked so far, and those being checked (a reference back to one is recursion).
struct EntityChecks {
  // Indexed by inAttribute, because an entity that is good in content can fail in an attribute
  // value, e.g. when its text holds an element.
  std::unordered_set<std::string> good[2];
  std::unordered_set<std::string> open;
};
// Set by CheckXmlBody for one check, so that the nested checkers share one record.
thread_local EntityChecks* entityChecks = nullptr;

void BodyChecker::CheckEntity(const std::string& name, const std::string& text, bool inAttribute,
                              const char* amp) {
  constexpr int kMaxEntityDepth = 64;
  EntityChecks& checks = *entityChecks;
  // Each entity is checked once per kind of use, however often it is referenced.
  if (checks.good[inAttribute].count(name)) return;
  // E.g. &a; whose text references &b;, whose text references &a;, finds a still open.
  if (checks.open.count(name)) FailAt("a recursive entity reference", amp);
  if (entityDepth_ >= kMaxEntityDepth) FailAt("entities nested too deeply", amp);
  checks.open.insert(name);
  try {
    BodyChecker inner(text, prolog_, entityDepth_ + 1);
    if (inAttribute)
      inner.AttributeText();
    else
      inner.Fragment();
  } catch (const XmlException&) {
    // The inner offset points into the entity's text, so the error is reported again at the
    // reference in this text.
    FailAt("an entity whose text is not well-formed here", amp);
  }
  checks.open.erase(name);
  checks.good[inAttribute].insert(name);
}

}  // namespace

void CheckXmlBody(std::string_view utf8, const XmlProlog& prolog) {
  // Characters are checked first, so every later Decode and Name sees valid UTF-8.
  CheckCharacters(utf8);
  EntityChecks checks;
  // The previous pointer is restored on both paths, so a check nested inside another on this
  // thread leaves the outer one's record in place.
  EntityChecks* const outer = entityChecks;
  entityChecks = &checks;
  try {
    BodyChecker(utf8, prolog, 0).Document(prolog.rootStart);
  } catch (...) {
    entityChecks = outer;
    throw;
  }
  entityChecks = outer;
}
