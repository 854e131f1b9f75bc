// XmlDocument against expat, a strict reference parser: over a generated corpus of valid and
// broken documents both must accept and refuse the same ones.
#include <expat.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <random>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/xml/XmlDocument.h"

namespace {

// A fresh parser is made for each text, with no forced encoding, so expat reads the declaration or
// mark. The final flag judges the whole text at once, so an unclosed root counts as an error.
bool ExpatAccepts(const std::string& text) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// Acceptance means construction returned. Only XmlException counts as refusal, so any other
// exception fails the test.
bool WeAccept(const std::string& text) {
  try {
    const XmlDocument document(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    return true;
  } catch (const XmlException&) {
    return false;
  }
}

// Documents from pieces that are each well-formed where they are put, so most documents are;
// mutations then break them in the ways a feed can be broken. Names outside ASCII are ones that
// every edition of XML 1.0 allows, so the reference's older name tables agree.
class Corpus {
 public:
  // A seeded Mersenne Twister makes the corpus, and any disagreement it prints, the same on every
  // run.
  explicit Corpus(unsigned seed) : random_(seed) {}

  std::string Next() {
    std::string doc = Prolog();
    doc += Element(0);
    for (int i = Below(3); i > 0; --i) doc += Pick({"\n", "<!-- after -->", "<?pi after?>", " "});
    for (int i = Below(3); i > 0; --i) Mutate(doc);
    return doc;
  }

 private:
  // Uniform over 0 to n - 1; for example, Below(3) yields 0, 1 or 2. n must be at least 1.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  std::string Pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + Below(static_cast<int>(choices.size())));
  }

  // Half the prologs carry a declaration (three of six cases) and a third carry a subset. dtd_ is
  // set here, before Element runs, so Reference names declared entities only in documents that
  // declare them.
  std::string Prolog() {
    std::string prolog;
    switch (Below(6)) {
      case 0:
        prolog += "<?xml version=\"1.0\"?>";
        break;
      case 1:
        prolog += "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n";
        break;
      case 2:
        prolog += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        break;
      default:
        break;
    }
    if (Below(3) == 0) prolog += Pick({"<!-- c -->", "<?pi x?>", " \n"});
    dtd_ = Below(3) == 0;
    if (dtd_) {
      prolog += Pick({"<!DOCTYPE rss [\n", "<!DOCTYPE rss SYSTEM 'rss.dtd' [\n"});
      prolog +=
          "<!ENTITY e 'text'>\n<!ENTITY f '<b>x</b>'>\n<!ENTITY g '&e;&#60;'>\n"
          "<!ENTITY x SYSTEM 'x.xml'>\n<!ENTITY h 'a&e;b'>\n";
      // One more line varies the subset. Among the choices are entities whose values refer to
      // themselves or to an undeclared entity, and Reference may use them.
      prolog += Pick({"", "<!ELEMENT rss ANY>\n", "<!ATTLIST rss a CDATA #IMPLIED>\n",
                      "<!-- in the subset -->\n", "<!ENTITY r '&r;'>\n",
                      "<!ENTITY u '&undefined;'>\n", "<!ENTITY % p 'x'>\n"});
      prolog += "]>\n";
    }
    return prolog;
  }

  std::string Name() {
    return Pick({"rss", "item", "a", "sparkle:version", "x-y.z", "_u", "b1", "caf\xc3\xa9",
                 "\xe5\x90\x8d", "A"});
  }

  std::string Reference() {
    // When there is a subset, a third of references go to its entities; the rest go to predefined
    // entities and character references.
    if (dtd_ && Below(3) == 0) return Pick({"&e;", "&f;", "&g;", "&x;", "&h;", "&r;", "&u;"});
    return Pick({"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#65;", "&#x42;", "&#x1F600;"});
  }

  std::string Text() {
    std::string text;
    // Each text has one to four pieces, and each piece is a reference with chance one in five. The
    // pieces "]]" then ">" side by side make "]]>", which character data may not hold, so some
    // documents break without any mutation.
    for (int i = Below(4) + 1; i > 0; --i) {
      if (Below(5) == 0) {
        text += Reference();
        continue;
      }
      text += Pick({"text", " ", "\n", "\t", "\r\n", "\xc3\xa9", "]", "]]", ">", "'", "\"",
                    "\xf0\x9f\x98\x80", "\x7f", "\xc2\x85"});
    }
    return text;
  }

  std::string Attributes() {
    std::string attributes;
    std::vector<std::string> names;
    // Names are drawn independently, so one start tag can carry the same attribute twice, which
    // both parsers must refuse.
    for (int i = Below(4); i > 0; --i) {
      std::string name = Name();
      names.push_back(name);
      const char quote = Below(2) ? '"' : '\'';
      attributes += Pick({" ", "\n", "  "}) + name + Pick({"=", " = "}) + quote;
      for (int j = Below(3); j > 0; --j) {
        if (Below(4) == 0) {
          // XML 1.0 forbids a reference in an attribute value to an external entity, or to one
          // whose value holds '<'. Subset references here can therefore break a document.
          attributes += Reference();
        } else {
          attributes += Pick({"v", " ", ">", "\t", "\xc3\xa9", "]]>"});
          // After each plain piece the other quote character is added, which is allowed inside the
          // chosen quotes.
          attributes += quote == '"' ? "'" : "\"";
        }
      }
      attributes += quote;
    }
    return attributes;
  }

  std::string Element(int depth) {
    const std::string name = Name();
    std::string element = "<" + name + Attributes() + Pick({"", " ", "\n"});
    if (Below(4) == 0) return element + "/>";
    element += ">";
    for (int i = Below(5); i > 0; --i) {
      // Below the fourth level, case 5 adds a nested element. From depth 4 only cases 0 to 4 can
      // come, so no document nests deeper than five elements.
      switch (Below(depth < 4 ? 6 : 5)) {
        case 0:
        case 1:
          element += Text();
          break;
        case 2:
          element += Pick({"<!-- c -->", "<!---->", "<!-- - -->"});
          break;
        case 3:
          element += Pick({"<![CDATA[ <x> & ]] ]]>", "<![CDATA[]]>"});
          break;
        case 4:
          element += Pick({"<?pi data?>", "<?pi?>", "<?xml-stylesheet href='a'?>"});
          break;
        default:
          element += Element(depth + 1);
          break;
      }
    }
    return element + "</" + name + Pick({">", " >"});
  }

  void Mutate(std::string& doc) {
    // The position runs from 0 to the size, so text can also go at the end. Below never receives
    // 0, even for an empty document.
    const std::size_t at = static_cast<std::size_t>(Below(static_cast<int>(doc.size()) + 1));
    switch (Below(3)) {
      case 0:
        // A third of mutations erase one to three bytes, which can also split a multi-byte UTF-8
        // sequence; near the end, erase shortens the count.
        doc.erase(at, static_cast<std::size_t>(Below(3) + 1));
        break;
      default:
        // The rest insert one fragment: stray markup, bad references, control bytes, invalid byte
        // sequences, extra declarations, or malformed, repeated or unspaced attributes.
        doc.insert(at, Pick({"<",
                             ">",
                             "&",
                             "&bogus;",
                             "&#0;",
                             "&#xD800;",
                             "&#x110000;",
                             "--",
                             "]]>",
                             "\x01",
                             "\x0b",
                             "\x1f",
                             "\xc3\x28",
                             "\xe9",
                             "\xef\xbf\xbe",
                             "\xf4\x90\x80\x80",
                             "\xc0\xaf",
                             "<?xml version=\"1.0\"?>",
                             "<!DOCTYPE r>",
                             "<r/>",
                             "</a>",
                             "<a>",
                             "\"",
                             "'",
                             "=",
                             " a='1'",
                             "<!--",
                             "-->",
                             "<![CDATA[",
                             "?>",
                             "<?",
                             "x",
                             " ",
                             "&amp",
                             "&#x;",
                             "&#65",
                             "<?XML ?>",
                             "<1a/>",
                             "<a\xc3\x97/>",
                             "<!-- a -- b -->",
                             "\xc3\xa9",
                             "<a b='1' b='2'/>",
                             "<a b='1'c='2'/>"}));
        break;
    }
  }

  std::mt19937 random_;
  // Per-document state: Prolog sets it and Reference reads it, so Next must build the prolog
  // before the root element.
  bool dtd_ = false;
};

// Bytes outside printable ASCII become \xNN escapes so a failing document prints on one line; a
// newline, for instance, becomes \x0a.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out;
}

TEST(XmlDifferentialTest, AcceptsAndRefusesWhatExpatDoes) {
  Corpus corpus(20261214);
  int accepted = 0;
  int disagreements = 0;
  constexpr int kDocuments = 50000;
  // Stops after ten disagreements so the failure output stays readable.
  for (int i = 0; i < kDocuments && disagreements < 10; ++i) {
    const std::string doc = corpus.Next();
    const bool reference = ExpatAccepts(doc);
    accepted += reference;
    if (WeAccept(doc) != reference) {
      ++disagreements;
      ADD_FAILURE() << "expat " << (reference ? "accepts" : "refuses") << ": " << Printable(doc);
    }
  }
  // The corpus must hold both kinds in number, or it tests little.
  EXPECT_GT(accepted, kDocuments / 5);
  // With 50,000 documents, expat must accept more than 10,000 and fewer than 40,000.
  EXPECT_LT(accepted, kDocuments * 4 / 5);
}

// The same documents in the other encodings that both read.
TEST(XmlDifferentialTest, EncodingsAsExpatReadsThem) {
  // The body holds single bytes above 0x7f: characters under ISO-8859-1, but neither valid UTF-8
  // nor US-ASCII.
  const std::string body = "<r a='caf\xe9'>na\xefve</r>";
  // The length-taking constructor keeps the NUL bytes of the UTF-16 texts, which would otherwise
  // end the string; a mark plus four two-byte characters make 10.
  const std::vector<std::string> documents = {
      "<?xml version='1.0' encoding='ISO-8859-1'?>" + body,
      "<?xml version='1.0' encoding='iso-8859-1'?>" + body,
      "<?xml version='1.0' encoding='US-ASCII'?>" + body,
      "<?xml version='1.0' encoding='US-ASCII'?><r/>",
      "<?xml version='1.0' encoding='latin1'?><r/>",
      "<?xml version='1.0' encoding='windows-1252'?><r/>",
      "<?xml version='1.0' encoding='UTF-16'?><r/>",
      std::string("\xff\xfe<\0r\0/\0>\0", 10),
      std::string("\xfe\xff\0<\0r\0/\0>", 10),
      std::string("<\0r\0/\0>\0", 8),
      std::string("\xff\xfe<\0r\0>\0\x00\xd8<\0/\0r\0>\0", 18),  // a lone surrogate
      std::string("\xff\xfe\0\0<\0\0\0", 8),
  };
  // Only agreement with expat is checked, not a fixed verdict.
  for (const std::string& doc : documents)
    EXPECT_EQ(WeAccept(doc), ExpatAccepts(doc)) << Printable(doc);
}

// The same text as UTF-16 of one byte order, with or without its mark.
std::string Utf16(const std::string& ascii, bool littleEndian, bool mark) {
  // Each input byte becomes a two-byte unit with a zero high byte, so only ASCII text converts
  // correctly. "r" becomes 'r', 0 in little-endian order and 0, 'r' in big-endian.
  std::string bytes = mark ? (littleEndian ? "\xff\xfe" : "\xfe\xff") : "";
  for (const char c : ascii) bytes += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
  return bytes;
}

// XML 1.0 makes a declared encoding that is not the one the mark shows an error, whatever expat
// lets through.
TEST(XmlDifferentialTest, ByteOrderMarkAndDeclaredEncodingMustAgree) {
  // A null encoding omits the attribute: doc("UTF-8") gives "<?xml version='1.0'
  // encoding='UTF-8'?><r>x</r>".
  const auto doc = [](const char* encoding) {
    return std::string("<?xml version='1.0'") + (encoding ? " encoding='" : "") +
           (encoding ? encoding : "") + (encoding ? "'" : "") + "?><r>x</r>";
  };
  const std::string utf8 = "\xef\xbb\xbf";
  // accepted is the verdict XmlDocument must give. expatAgrees records whether expat gives it too,
  // so wherever expat differs, that difference is fixed as expected and a change in either parser
  // shows.
  struct Case {
    std::string document;
    bool accepted;
    bool expatAgrees;
  };
  // For example, the UTF-8 mark with ISO-8859-1 declared must be refused while expat accepts it;
  // with Shift_JIS declared, both refuse.
  const Case cases[] = {
      {utf8 + doc(nullptr), true, true},
      {utf8 + doc("utf-8"), true, true},
      {utf8 + doc("UTF-8"), true, true},
      {utf8 + doc("iso-8859-1"), false, false},
      {utf8 + doc("US-ASCII"), false, false},
      {utf8 + doc("Shift_JIS"), false, true},
      {utf8 + doc("UTF-16"), false, true},
      {utf8 + doc("UTF-8x"), false, true},
      {Utf16(doc(nullptr), true, true), true, true},
      {Utf16(doc("UTF-16"), true, true), true, true},
      {Utf16(doc("utf-16"), true, true), true, true},
      {Utf16(doc("UTF-16LE"), true, true), true, true},
      {Utf16(doc("UTF-16BE"), true, true), false, true},
      {Utf16(doc("UTF-16xyz"), true, true), false, true},
      {Utf16(doc("UTF-8"), true, true), false, true},
      {Utf16(doc("UTF-16BE"), false, true), true, true},
      {Utf16(doc("UTF-16LE"), false, true), false, true},
      {Utf16(doc("UTF-16LE"), true, false), true, true},
      {Utf16(doc("UTF-16BE"), true, false), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WeAccept(c.document), c.accepted) << Printable(c.document);
    // True when expat's verdict matches accepted, and that must equal expatAgrees.
    EXPECT_EQ(ExpatAccepts(c.document) == c.accepted, c.expatAgrees) << Printable(c.document);
  }
}

}  // namespace
