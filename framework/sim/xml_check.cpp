/*
 * Checks XML 1.0 well-formedness in one forward pass and returns the first problem as text, or
 * nothing when the document passes. The public function builds a fresh Checker whose run() walks
 * the text with one cursor. On each '<' it branches to comments, CDATA, processing instructions,
 * end tags or start tags, and it hands text runs, references and attribute values to private
 * helpers that advance the same cursor. Open element names sit on a stack of views into the input.
 * Document type declarations are refused rather than parsed, so only the five predefined entities
 * are known.
 */
#include "xml_check.h"

#include <cctype>
#include <vector>

namespace qel::fw::sim {

namespace {

// Every byte from 0x80 up counts, so any non-ASCII UTF-8 sequence passes as a name character
// without being decoded.
bool is_name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// XML 1.0 allows no control character but tab, line feed and carriage return.
bool is_forbidden_control(char c) { return static_cast<unsigned char>(c) < 0x20 && !is_space(c); }

class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  std::optional<std::string> run() {
    // A declaration is recognised only at offset 0, and its content is skipped unchecked up to the
    // first "?>". For "<?xml version='1.0'?><a/>", find returns 19 and pos_ becomes 21.
    if (text_.substr(0, 5) == "<?xml") {
      const std::size_t end = text_.find("?>");
      if (end == std::string_view::npos) return "unterminated XML declaration";
      pos_ = end + 2;
    }
    std::vector<std::string_view> open;
    bool seen_root = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != '<') {
        // Only white space may stand between top-level markup, so text after the root has closed
        // also fails here.
        if (open.empty() && !is_space(c)) return "text outside the root element";
        if (auto error = text_until_markup()) return error;
        continue;
      }
      if (starts("<!--")) {
        // The search starts after "<!--", so "<!-->" is not a complete comment. Comments are
        // allowed at top level, and their content is not checked.
        const std::size_t end = text_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) return "unterminated comment";
        pos_ = end + 3;
      } else if (starts("<![CDATA[")) {
        if (open.empty()) return "CDATA outside the root element";
        const std::size_t end = text_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return "unterminated CDATA section";
        pos_ = end + 3;
      } else if (starts("<?")) {
        const std::size_t end = text_.find("?>", pos_ + 2);
        if (end == std::string_view::npos) return "unterminated processing instruction";
        pos_ = end + 2;
      } else if (starts("<!")) {
        // Any other "<!" form, such as a DOCTYPE, ends the check here.
        return "document type declarations are not accepted";
      } else if (starts("</")) {
        pos_ += 2;
        const std::string_view name = read_name();
        if (name.empty()) return "bad end tag";
        skip_space();
        if (!consume('>')) return "bad end tag";
        // The name must equal the innermost open start tag byte for byte.
        if (open.empty() || open.back() != name) return "mismatched end tag </" + std::string(name) + ">";
        open.pop_back();
      } else {
        ++pos_;
        const std::string_view name = read_name();
        if (name.empty()) return "bad start tag";
        // Once the first root has closed, the stack is empty again, so any later start tag is a
        // second root. A self-closing root also sets seen_root.
        if (open.empty() && seen_root) return "more than one root element";
        seen_root = true;
        std::vector<std::string_view> attributes;
        for (;;) {
          // The white-space flag matters below: "<a b='1'c='2'>" fails at c with "bad start tag".
          const bool spaced = skip_space();
          if (consume('>')) {
            // Only '>' pushes the name. A "/>" element is complete at once and leaves the stack
            // unchanged.
            open.push_back(name);
            break;
          }
          if (starts("/>")) {
            pos_ += 2;
            break;
          }
          if (!spaced) return "bad start tag <" + std::string(name) + ">";
          const std::string_view attribute = read_name();
          if (attribute.empty()) return "bad attribute in <" + std::string(name) + ">";
          // The duplicate check is linear over this tag's attributes and compares exact name
          // bytes, with no namespace resolution.
          for (std::string_view seen : attributes)
            if (seen == attribute) return "duplicate attribute " + std::string(attribute);
          attributes.push_back(attribute);
          skip_space();
          if (!consume('=')) return "attribute without value";
          skip_space();
          if (auto error = attribute_value()) return error;
        }
      }
    }
    // An empty document, or one with only white space, comments or processing instructions, ends
    // here.
    if (!seen_root) return "no root element";
    // Only the innermost unclosed element is named.
    if (!open.empty()) return "unclosed element <" + std::string(open.back()) + ">";
    return std::nullopt;
  }

 private:
  // Near the end, the shorter remainder compares unequal, so no prefix matches past the text.
  bool starts(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }
  bool consume(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool skip_space() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    // Returns whether any white space was skipped; start tags use this to require a separator
    // before each attribute.
    return pos_ != start;
  }
  // When the current byte cannot start a name, the cursor does not move and the view is empty.
  std::string_view read_name() {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && is_name_start(static_cast<unsigned char>(text_[pos_]))) {
      ++pos_;
      while (pos_ < text_.size() && is_name_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  std::optional<std::string> reference() {
    // At '&'.
    const std::size_t end = text_.find(';', pos_);
    if (end == std::string_view::npos) return "unterminated entity reference";
    // The body runs to the first ';' after '&', even across markup, and the cursor moves past that
    // ';' whatever the outcome.
    const std::string_view body = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos")
      return std::nullopt;
    // Only the form of the digits is checked, not the value. "&#x41;" passes, but "&#X41;" takes
    // the decimal branch and fails on 'X'.
    if (body.size() >= 2 && body[0] == '#') {
      const bool hex = body[1] == 'x';
      const std::string_view digits = body.substr(hex ? 2 : 1);
      if (digits.empty()) return "bad character reference";
      for (char d : digits) {
        const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(d)) != 0
                            : (d >= '0' && d <= '9');
        if (!ok) return "bad character reference";
      }
      return std::nullopt;
    }
    return "unknown entity &" + std::string(body) + ";";
  }
  std::optional<std::string> text_until_markup() {
    while (pos_ < text_.size() && text_[pos_] != '<') {
      if (text_[pos_] == '&') {
        if (auto error = reference()) return error;
        continue;
      }
      // "]]>" may not appear in character data. It is checked before each byte is accepted.
      if (starts("]]>")) return "]]> in text";
      if (is_forbidden_control(text_[pos_])) return "control character in text";
      ++pos_;
    }
    return std::nullopt;
  }
  std::optional<std::string> attribute_value() {
    // Either quote may open the value, and only the same quote closes it, so the other quote may
    // appear inside.
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return "unquoted attribute value";
    const char quote = text_[pos_++];
    while (pos_ < text_.size() && text_[pos_] != quote) {
      if (text_[pos_] == '<') return "< in attribute value";
      if (is_forbidden_control(text_[pos_])) return "control character in attribute value";
      if (text_[pos_] == '&') {
        if (auto error = reference()) return error;
        continue;
      }
      ++pos_;
    }
    // The text ended before the closing quote.
    if (pos_ >= text_.size()) return "unterminated attribute value";
    ++pos_;
    return std::nullopt;
  }

  // A borrowed view of the input. pos_ is the single cursor that run() and every helper advance.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Each call gets its own Checker, so no cursor state carries over between documents.
std::optional<std::string> xml_well_formedness_error(std::string_view document) {
  return Checker(document).run();
}

}  // namespace qel::fw::sim
