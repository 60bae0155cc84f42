/*
 * Reads a toast XML document into a summary, a body and a launch string using GLib's GMarkup
 * parser. The whole document is first checked as UTF-8 and for characters XML forbids, and then
 * the three callbacks share one ParseState through the parser's user data. Attribute values and
 * text chunks are checked again inside the callbacks because GMarkup hands them over with
 * character references already decoded. Any failure becomes a message prefixed with kNotXml.
 */
#include "notification_document.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "qel/fw/gobject.h"

namespace qel::fw::gtk {

namespace {

constexpr std::string_view kNotXml = "the notification document is not well-formed XML: ";

// Char ::= #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]
bool is_xml_char(gunichar c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Formats a code point for error messages with at least four hex digits, e.g. 0x1F gives "U+001F";
// the 16-byte buffer holds the longest, "U+10FFFF", with room to spare.
std::string code_point_text(gunichar c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// GMarkup checks UTF-8 and the grammar, but lets control characters through;
// XML 1.0 forbids them.
std::optional<std::string> forbidden_character(std::string_view text) {
  // Expects valid UTF-8, since g_utf8_next_char steps by lead bytes alone; returns the first
  // disallowed code point, or nullopt for an empty or clean text.
  const char* end = text.data() + text.size();
  for (const char* at = text.data(); at < end; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (!is_xml_char(c)) return code_point_text(c);
  }
  return std::nullopt;
}

// Lives for one parse only; -1 in open_text means no text element is open at all.
struct ParseState {
  NotificationText result;
  bool have_summary = false;
  bool have_body = false;
  // The text element being read: 1, 2, or 0 for one the notification ignores.
  int open_text = -1;
  std::string buffer;
};

void set_forbidden(GError** error, const std::string& code_point) {
  g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
              "character %s is not allowed in XML", code_point.c_str());
}

void on_start(GMarkupParseContext*, const gchar* element, const gchar** names,
              const gchar** values, gpointer data, GError** error) {
  auto* state = static_cast<ParseState*>(data);
  // Values here are already decoded, so a forbidden character written as a character reference is
  // caught here rather than by the raw scan.
  for (int i = 0; names[i] != nullptr; ++i) {
    if (auto bad = forbidden_character(values[i])) {
      set_forbidden(error, *bad);
      return;
    }
  }
  if (std::strcmp(element, "toast") == 0) {
    for (int i = 0; names[i] != nullptr; ++i)
      if (std::strcmp(names[i], "launch") == 0) state->result.launch = values[i];
    return;
  }
  if (std::strcmp(element, "text") != 0) return;
  // Every text element starts as ignored; only the first id "1" and the first id "2" are kept, so
  // a repeated <text id="1"> is read and dropped.
  state->open_text = 0;
  state->buffer.clear();
  for (int i = 0; names[i] != nullptr; ++i) {
    if (std::strcmp(names[i], "id") != 0) continue;
    if (std::strcmp(values[i], "1") == 0 && !state->have_summary) state->open_text = 1;
    if (std::strcmp(values[i], "2") == 0 && !state->have_body) state->open_text = 2;
  }
}

void on_end(GMarkupParseContext*, const gchar* element, gpointer data, GError**) {
  auto* state = static_cast<ParseState*>(data);
  // End tags of other elements, and of a text element when none is open, leave the state alone.
  if (std::strcmp(element, "text") != 0 || state->open_text < 0) return;
  if (state->open_text == 1) {
    state->result.summary = state->buffer;
    state->have_summary = true;
  } else if (state->open_text == 2) {
    state->result.body = state->buffer;
    state->have_body = true;
  }
  state->open_text = -1;
}

void on_text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data,
             GError** error) {
  auto* state = static_cast<ParseState*>(data);
  const std::string_view chunk(text, length);
  // Chunks outside a kept text element are still checked for forbidden characters, just not
  // stored.
  if (auto bad = forbidden_character(chunk)) {
    set_forbidden(error, *bad);
    return;
  }
  // GMarkup may deliver one element's text in several chunks, hence the append.
  if (state->open_text > 0) state->buffer.append(chunk);
}

}  // namespace

Result<NotificationText> parse_notification_document(std::string_view document) {
  // Validated first because forbidden_character walks the bytes as UTF-8.
  if (!g_utf8_validate(document.data(), static_cast<gssize>(document.size()), nullptr))
    return fail(std::string(kNotXml) + "invalid UTF-8");
  if (auto bad = forbidden_character(document))
    return fail(std::string(kNotXml) + "character " + *bad + " is not allowed in XML");

  ParseState state;
  const GMarkupParser parser{on_start, on_end, on_text, nullptr, nullptr};
  // The position prefix puts line and character into GMarkup's error messages.
  GMarkupParseContext* context = g_markup_parse_context_new(
      &parser, G_MARKUP_PREFIX_ERROR_POSITION, &state, nullptr);
  GErrorPtr error;
  // end_parse runs only after a successful parse and reports a truncated document, such as an
  // unclosed <toast>.
  const bool parsed =
      g_markup_parse_context_parse(context, document.data(), static_cast<gssize>(document.size()),
                                   error.out()) &&
      g_markup_parse_context_end_parse(context, error.out());
  g_markup_parse_context_free(context);
  if (!parsed) return fail(std::string(kNotXml) + error.message());
  // Elements that never appear leave their fields empty rather than failing.
  return std::move(state.result);
}

}  // namespace qel::fw::gtk
