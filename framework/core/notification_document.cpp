/*
 * Checks a notification document as XML 1.0 and pulls out the strings a notification shows.
 * parse_notification_document first scans every byte with character_error, so the Reader that
 * follows may decode without checking; the Reader then walks the grammar by recursive descent and,
 * as elements open, carry text and close, calls open_element, character_data and close_text, which
 * fill a NotificationText. An error from either pass is returned prefixed with kNotWellFormedXml.
 */
#include "notification_document.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "qel/base/utf8.h"

namespace qel::fw::detail {

namespace {

// https://www.w3.org/TR/xml/#charsets
// Char ::= #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// https://www.w3.org/TR/xml/#NT-NameStartChar
bool is_name_start_char(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

// NameChar adds digits, '-', '.', U+00B7 and the combining ranges to the start characters; names
// use it after their first character.
bool is_name_char(char32_t c) {
  return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Only these four ASCII bytes are white space in XML; other Unicode spaces are ordinary
// characters.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// At least four upper-case hex digits: 0x1F gives "U+001F" and 0x1F600 gives "U+1F600".
std::string code_point_text(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

std::string not_allowed(char32_t c) {
  return "character " + code_point_text(c) + " is not allowed in XML";
}

// The first thing about the document's characters that XML refuses.
std::optional<std::string> character_error(std::string_view document) {
  // at advances by each decoded step's length, so a reported byte offset is where the bad sequence
  // starts.
  for (std::size_t at = 0; at < document.size();) {
    const Utf8Step step = decode_utf8_at(document, at);
    if (!step.code_point) return "invalid UTF-8 at byte " + std::to_string(at);
    if (!is_xml_char(*step.code_point)) return not_allowed(*step.code_point);
    at += step.length;
  }
  return std::nullopt;
}

// A recursive-descent reader of the XML 1.0 document grammar, for documents
// without a document type declaration (so the five predefined entities are
// the only ones). Runs on text that is known to be well-formed UTF-8 made of
// XML characters.
class Reader {
 public:
  // Keeps only a view, so the document text must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // The XML declaration may only open the text at byte 0; after it come white space, comments and
  // processing instructions around exactly one root element, which the callbacks turn into
  // result_.
  Result<NotificationText> read() {
    // The space-or-"?>" check keeps "<?xml-stylesheet" from being taken as the declaration; such a
    // PI is then read by the loop as an ordinary one.
    if (starts("<?xml") && at_pi_end_or_space(5)) {
      if (auto error = processing_instruction()) return fail(*error);
    }
    bool seen_root = false;
    while (pos_ < text_.size()) {
      if (is_space(text_[pos_])) {
        ++pos_;
      } else if (starts("<!--")) {
        if (auto error = comment()) return fail(*error);
      } else if (starts("<?")) {
        if (auto error = processing_instruction()) return fail(*error);
      } else if (starts("<!DOCTYPE")) {
        return fail("document type declarations are not accepted");
      } else if (starts("<") && !starts("</") && !starts("<!")) {
        if (seen_root) return fail("more than one root element");
        seen_root = true;
        if (auto error = element()) return fail(*error);
      } else {
        return fail("content outside the root element");
      }
    }
    if (!seen_root) return fail("no root element");
    return std::move(result_);
  }

 private:
  // substr clamps at the end of the text, so near the end a longer prefix simply does not match.
  bool starts(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }
  // A byte must follow "<?xml", so "<?xml" as the very last text is not taken as a declaration.
  bool at_pi_end_or_space(std::size_t offset) const {
    return pos_ + offset < text_.size() &&
           (is_space(text_[pos_ + offset]) || text_.substr(pos_ + offset, 2) == "?>");
  }

  // Both dereference the decode unchecked, relying on character_error having accepted the whole
  // text before the Reader runs.
  char32_t code_point() const { return *decode_utf8_at(text_, pos_).code_point; }
  void advance() { pos_ += decode_utf8_at(text_, pos_).length; }

  bool skip_space() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    return pos_ != start;
  }

  // Returns an empty view without moving when no name starts at pos_; every caller treats empty as
  // an error.
  std::string_view name() {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && is_name_start_char(code_point())) {
      advance();
      while (pos_ < text_.size() && is_name_char(code_point())) advance();
    }
    return text_.substr(start, pos_ - start);
  }

  // At "<!--". Comment ::= '<!--' ((Char - '-') | ('-' (Char - '-')))* '-->'
  std::optional<std::string> comment() {
    // Searching from pos_ + 4 skips the opening "<!--"; the first "--" after it must begin "-->",
    // so "<!-- a -- b -->" and "<!-- a --->" both fail.
    const std::size_t end = text_.find("--", pos_ + 4);
    if (end == std::string_view::npos) return "unterminated comment";
    if (text_.substr(end, 3) != "-->") return "\"--\" inside a comment";
    pos_ = end + 3;
    return std::nullopt;
  }

  // At "<?". PI ::= '<?' PITarget (S (Char* - (Char* '?>' Char*)))? '?>'
  std::optional<std::string> processing_instruction() {
    // Only a PI at byte 0 may be the XML declaration, so note this before pos_ moves.
    const bool declaration = pos_ == 0;
    pos_ += 2;
    const std::string_view target = name();
    if (target.empty()) return "bad processing instruction";
    // OR-ing 0x20 lower-cases ASCII letters, so "XML", "Xml" and "xml" are all the reserved
    // target; only lower-case "xml" at byte 0 passes.
    const bool xml = target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
                     (target[2] | 0x20) == 'l';
    if (xml && !(declaration && target == "xml")) return "misplaced XML declaration";
    const std::size_t end = text_.find("?>", pos_);
    if (end == std::string_view::npos) return "unterminated processing instruction";
    // After the target there must be "?>" at once or white space first: in "<?a|b?>" the name
    // stops at '|' and fails here.
    if (end != pos_ && !is_space(text_[pos_])) return "bad processing instruction";
    pos_ = end + 2;
    return std::nullopt;
  }

  // At "&". Appends what the reference stands for.
  std::optional<std::string> reference(std::string& out) {
    // The reference runs to the next ';'; pos_ moves past it before the body is checked, and any
    // error below ends the whole parse.
    const std::size_t end = text_.find(';', pos_);
    if (end == std::string_view::npos) return "unterminated reference";
    const std::string_view body = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    static constexpr std::pair<std::string_view, char> kPredefined[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kPredefined) {
      if (body == entity) {
        out.push_back(c);
        return std::nullopt;
      }
    }
    // With no DTD accepted, anything other than the five names or "#" plus at least one character
    // is an unknown entity.
    if (body.size() < 2 || body[0] != '#') return "undeclared entity &" + std::string(body) + ";";
    // CharRef ::= '&#' [0-9]+ ';' | '&#x' [0-9a-fA-F]+ ';'
    const bool hex = body[1] == 'x';
    // Only lower-case 'x' marks hex, as CharRef requires; in "&#X41;" the 'X' is read as a decimal
    // digit and fails.
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return "bad character reference";
    uint32_t value = 0;
    for (char d : digits) {
      int digit = -1;
      if (d >= '0' && d <= '9')
        digit = d - '0';
      else if (hex && d >= 'a' && d <= 'f')
        digit = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F')
        digit = d - 'A' + 10;
      if (digit < 0) return "bad character reference";
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      // Checking after each digit keeps value at most 0x10FFFF before the next multiply, so it
      // stays well within 32 bits; "&#x110000;" fails at its last digit.
      if (value > 0x10FFFF) return "bad character reference";
    }
    const auto c = static_cast<char32_t>(value);
    // A reference cannot name what raw text may not hold: "&#0;" and "&#xD800;" fail here.
    if (!is_xml_char(c)) return not_allowed(c);
    append_utf8(out, c);
    return std::nullopt;
  }

  // AttValue ::= '"' ([^<&"] | Reference)* '"' | "'" ([^<&'] | Reference)* "'"
  // The value as normalized: each literal tab, line feed and carriage return
  // reads as a space.
  std::optional<std::string> attribute_value(std::string& out) {
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
      return "unquoted attribute value";
    }
    const char quote = text_[pos_++];
    // The other quote character is ordinary data inside the value: "it's" may sit between double
    // quotes.
    while (pos_ < text_.size() && text_[pos_] != quote) {
      const char c = text_[pos_];
      if (c == '<') return "\"<\" in an attribute value";
      if (c == '&') {
        if (auto error = reference(out)) return error;
        continue;
      }
      // Only literal white space is normalized; a tab written as "&#9;" was appended by reference
      // above and stays a tab.
      out.push_back(is_space(c) ? ' ' : c);
      ++pos_;
    }
    if (pos_ >= text_.size()) return "unterminated attribute value";
    ++pos_;
    return std::nullopt;
  }

  // name views text_, so it stays valid for the Reader's life; value holds the decoded text.
  struct Attribute {
    std::string_view name;
    std::string value;
  };

  // At "<" of a start tag. element ::= EmptyElemTag | STag content ETag
  std::optional<std::string> element() {
    // Reads the root and all its content iteratively, with open as the stack of unclosed element
    // names; the loop ends once the root's end tag empties the stack, leaving pos_ just past it.
    std::vector<std::string_view> open;
    do {
      if (starts("</")) {
        pos_ += 2;
        const std::string_view name_read = name();
        skip_space();
        if (name_read.empty() || pos_ >= text_.size() || text_[pos_] != '>') return "bad end tag";
        ++pos_;
        // open is not empty here: read calls element only at a start tag, and the loop continues
        // only while an element is open.
        if (name_read != open.back()) return "mismatched end tag </" + std::string(name_read) + ">";
        open.pop_back();
        // The depth passed is the size after popping, the same value open_element received for
        // this element.
        close_text(open.size());
      } else if (starts("<!--")) {
        if (auto error = comment()) return error;
      } else if (starts("<![CDATA[")) {
        const std::size_t end = text_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return "unterminated CDATA section";
        // CDATA content goes through as written, with no reference decoding.
        character_data(text_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
      } else if (starts("<?")) {
        if (auto error = processing_instruction()) return error;
      } else if (starts("<!")) {
        // Any "<!" form other than a comment or CDATA section, such as an ELEMENT or ENTITY
        // declaration.
        return "markup declarations are not accepted";
      } else if (starts("<")) {
        ++pos_;
        std::vector<Attribute> attributes;
        const std::string_view element_name = name();
        if (element_name.empty()) return "bad start tag";
        bool empty = false;
        for (;;) {
          // Attributes need white space before each one: "<a b='1'c='2'>" fails at c.
          const bool spaced = skip_space();
          if (starts(">")) {
            ++pos_;
            break;
          }
          if (starts("/>")) {
            pos_ += 2;
            empty = true;
            break;
          }
          if (!spaced) return "bad start tag <" + std::string(element_name) + ">";
          Attribute attribute{name(), {}};
          if (attribute.name.empty()) return "bad attribute in <" + std::string(element_name) + ">";
          // Names are compared exactly, so "id" and "ID" are different attributes.
          for (const Attribute& seen : attributes)
            if (seen.name == attribute.name)
              return "duplicate attribute " + std::string(attribute.name);
          skip_space();
          if (!starts("=")) return "attribute without a value";
          ++pos_;
          skip_space();
          if (auto error = attribute_value(attribute.value)) return error;
          attributes.push_back(std::move(attribute));
        }
        // Depth is counted before this element is pushed: the root is 0 and its children 1.
        open_element(element_name, attributes, open.size());
        if (empty) {
          // An empty-element tag ends at once, at the depth it opened with.
          close_text(open.size());
        } else {
          open.push_back(element_name);
        }
      } else {
        // Character data up to the next '<', references decoded; comments or CDATA sections can
        // split it into several pieces, and character_data appends each.
        std::string text;
        while (pos_ < text_.size() && text_[pos_] != '<') {
          if (text_[pos_] == '&') {
            if (auto error = reference(text)) return error;
            continue;
          }
          // Tested after the '&' case, so only literal text is checked for "]]>".
          if (starts("]]>")) return "\"]]>\" in text";
          text.push_back(text_[pos_++]);
        }
        character_data(text);
      }
      // At the end of the text every branch above reads nothing, so without this the loop would
      // repeat for ever while elements are open.
      if (pos_ >= text_.size() && !open.empty())
        return "unclosed element <" + std::string(open.back()) + ">";
    } while (!open.empty());
    return std::nullopt;
  }

  // --- what the notification reads from the document

  void open_element(std::string_view element, const std::vector<Attribute>& attributes,
                    std::size_t depth) {
    // Only a launch attribute on a root toast element is read; a toast element nested deeper is
    // ignored.
    if (element == "toast" && depth == 0) {
      for (const Attribute& attribute : attributes)
        if (attribute.name == "launch") result_.launch = attribute.value;
    }
    // Only one text element is followed at a time; a text element nested inside the one being read
    // is ignored while text_depth_ is set.
    if (element != "text" || text_depth_) return;
    text_depth_ = depth;
    target_ = nullptr;
    buffer_.clear();
    for (const Attribute& attribute : attributes) {
      if (attribute.name != "id") continue;
      // The first text element with id "1" fills summary and the first with id "2" fills body; a
      // later one with an id already used leaves target_ null, so its text is dropped.
      if (attribute.value == "1" && !have_summary_) {
        target_ = &result_.summary;
        have_summary_ = true;
      }
      if (attribute.value == "2" && !have_body_) {
        target_ = &result_.body;
        have_body_ = true;
      }
    }
  }

  void character_data(std::string_view text) {
    // The depth is not checked here, so text inside child elements of the text element is gathered
    // as well.
    if (text_depth_ && target_ != nullptr) buffer_.append(text);
  }

  // An element at `depth` has ended.
  void close_text(std::size_t depth) {
    // Only the end of the text element itself, not of a child, finishes it.
    if (!text_depth_ || *text_depth_ != depth) return;
    // Assigns the whole buffer, so a text element with no content sets its field to an empty
    // string.
    if (target_ != nullptr) *target_ = buffer_;
    text_depth_.reset();
    target_ = nullptr;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  NotificationText result_;
  bool have_summary_ = false;
  bool have_body_ = false;
  std::optional<std::size_t> text_depth_;  // of the text element being read
  std::string* target_ = nullptr;          // where its text goes; null for one not read
  std::string buffer_;
};

}  // namespace

Result<NotificationText> parse_notification_document(std::string_view document) {
  // The character check runs first so the Reader can decode unchecked; the prefix is added to
  // failures from either pass.
  if (auto error = character_error(document)) return fail(std::string(kNotWellFormedXml) + *error);
  Result<NotificationText> text = Reader(document).read();
  if (!text) return fail(std::string(kNotWellFormedXml) + text.error());
  return text;
}

}  // namespace qel::fw::detail
