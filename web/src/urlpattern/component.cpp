// Compiling a component: https://urlpattern.spec.whatwg.org/#compile-a-component

#include "urlpattern/component.h"

namespace qel::web::urlpattern {

namespace {

Component::Shortcut shortcut_for(const PartList& part_list, const Options& options) {
  if (part_list.empty()) return Component::Shortcut::Empty;
  if (part_list.size() == 1 && part_list[0].type == PartType::FullWildcard &&
      part_list[0].prefix.empty() && part_list[0].suffix.empty() &&
      part_list[0].modifier == PartModifier::None)
    return Component::Shortcut::FullWildcard;
  // Case-insensitive text is left to the engine's case folding.
  if (options.ignore_case == IgnoreCase::Yes) return Component::Shortcut::None;
  for (const Part& part : part_list) {
    if (part.type != PartType::FixedText || part.modifier != PartModifier::None)
      return Component::Shortcut::None;
  }
  return Component::Shortcut::Fixed;
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#compile-a-component
Result<Component> compile_a_component(std::string_view input,
                                      const EncodingCallback& encoding_callback,
                                      const Options& options) {
  // 1. Let part list be the result of running parse a pattern string given input, options, and
  //    encoding callback.
  QEL_TRY_ASSIGN(const PartList part_list,
                 parse_a_pattern_string(input, options, encoding_callback));
  // 2. Let (regular expression string, name list) be the result of running generate a regular
  //    expression and name list given part list and options.
  auto [regular_expression_string, name_list, empty_capture_is_undefined] =
      generate_a_regular_expression_and_name_list(part_list, options);
  Component component;
  component.shortcut = shortcut_for(part_list, options);
  if (component.shortcut == Component::Shortcut::Fixed) {
    for (const Part& part : part_list) component.fixed_text += part.value;
  }
  // 3-5. Let flags be "vi" if options's ignore case is true, otherwise "v".
  // 6. Let regular expression be RegExpCreate(regular expression string, flags). If this throws
  //    an exception, catch it, and throw a TypeError.
  // (A shortcut's expression, "^$", "^(.*)$" or escaped text, always compiles.)
  if (component.shortcut == Component::Shortcut::None) {
    auto regular_expression = RegExp::create(regular_expression_string, options.ignore_case);
    if (!regular_expression)
      return fail("invalid pattern \"" + std::string(input) + "\": " + regular_expression.error());
    component.regular_expression = std::move(*regular_expression);
  }
  // 7. Let pattern string be the result of running generate a pattern string given part list
  //    and options.
  component.pattern_string = generate_a_pattern_string(part_list, options);
  // 8. Let has regexp groups be false.
  // 9. For each part of part list: if part's type is "regexp", then set has regexp groups to
  //    true.
  for (const Part& part : part_list) {
    if (part.type == PartType::Regexp) component.has_regexp_groups = true;
  }
  // 10. Return a new component.
  component.group_name_list = std::move(name_list);
  component.empty_capture_is_undefined = std::move(empty_capture_is_undefined);
  return component;
}

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool protocol_component_matches_a_special_scheme(const Component& protocol_component) {
  // 1. Let special scheme list be a list populated with all of the special schemes.
  // 2. For each scheme of special scheme list: if RegExpBuiltinExec(protocol component's regular
  //    expression, scheme) is not null, then return true.
  for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol_component.exec(scheme)) return true;
  }
  // 3. Return false.
  return false;
}

}  // namespace qel::web::urlpattern

namespace qel::web {

namespace {

// ECMAScript's LineTerminator, which "." does not match: LF, CR, U+2028, U+2029.
bool contains_line_terminator(std::string_view input) {
  return input.find_first_of("\n\r") != std::string_view::npos ||
         input.find("\xE2\x80\xA8") != std::string_view::npos ||
         input.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

std::optional<std::vector<std::optional<std::string>>> UrlPattern::Impl::Component::exec(
    const std::string& input) const {
  switch (shortcut) {
    case Shortcut::Empty:
      // "^$"
      if (!input.empty()) return std::nullopt;
      return std::vector<std::optional<std::string>>{};
    case Shortcut::FullWildcard:
      // "^(.*)$"
      if (contains_line_terminator(input)) return std::nullopt;
      return std::vector<std::optional<std::string>>{input};
    case Shortcut::Fixed:
      if (input != fixed_text) return std::nullopt;
      return std::vector<std::optional<std::string>>{};
    case Shortcut::None:
      break;
  }
  return regular_expression.exec(input);
}

}  // namespace qel::web
