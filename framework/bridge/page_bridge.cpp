/*
 * Builds the page-side bridge script by filling the markers of a JavaScript template with
 * JSON-quoted values, and reads and writes the texts that cross a relay. decode_relayed_call finds
 * the command and the span of the arguments in the "[id,command,args]" text that the template's
 * invoke builds. encode_relay_answer writes the status digit and the JSON that the template's
 * answer handler reads after an id and a space.
 */
#include "qel/fw/page_bridge.h"

#include <string>

#include "qel/base/json_text.h"

namespace qel::fw {

namespace {

// The page's own scripts run later and may replace fetch, JSON, the event
// classes or their getters; the bridge keeps the originals and calls them
// through its own bound functions, so nothing the page defines ever receives
// one of the relay's events (and with it the relay's target). Every
// dictionary it hands to the platform has no prototype, so no getter or
// iterator a page put on Object.prototype ever sees the key.
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__QEL_IPC__')) return;
  const KEY = @KEY@;
  const HEADER = @HEADER@;
  const ENDPOINT = @ENDPOINT@;
  const [ASK, OFFER, CALL, ANSWER] = @EVENTS@;
  const send = window.fetch.bind(window);
  const { stringify, parse } = JSON;
  const Message = CustomEvent;
  const Bytes = Uint8Array;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const encode = encodeURIComponent;
  const call = Function.prototype.call;
  const getter = (proto, name) => call.bind(Object.getOwnPropertyDescriptor(proto, name).get);
  const detailOf = getter(CustomEvent.prototype, 'detail');
  const relatedOf = getter(FocusEvent.prototype, 'relatedTarget');
  const cancel = call.bind(Event.prototype.preventDefault);
  const listen = call.bind(EventTarget.prototype.addEventListener);
  const isBytes = (args) => args instanceof ArrayBuffer || isView(args) || isArray(args);
  const bytes = (args) => {
    if (args instanceof ArrayBuffer) return new Bytes(args);
    if (isView(args)) return new Bytes(args.buffer, args.byteOffset, args.byteLength);
    return Bytes.from(args);
  };
  const settle = (ok, text, resolve, reject) => {
    let value = null;
    try { value = text ? parse(text) : null; } catch (_) { value = text; }
    (ok ? resolve : reject)(value);
  };
  const post = (command, args, resolve, reject) => {
    const binary = isBytes(args);
    const body = binary ? bytes(args) : stringify(args === undefined ? {} : args);
    const headers = { __proto__: null, 'Content-Type': binary ? 'application/octet-stream' : 'application/json', [HEADER]: KEY };
    send(ENDPOINT + encode(String(command)), { __proto__: null, method: 'POST', body, headers, cache: 'no-store' })
      .then((reply) => reply.text().then((text) => settle(reply.ok, text, resolve, reject)),
            () => { /* the command host dropped the request: no answer */ });
  };
  // The relay's private target, taken once, at document start.
  let relay = null;
  const calls = { __proto__: null };
  let last = 0;
  const answer = (event) => {
    const text = detailOf(event);
    if (typeof text !== 'string') return;
    const space = text.indexOf(' ');
    const id = text.slice(0, space);
    const call = calls[id];
    if (call === undefined) return;
    delete calls[id];
    settle(text[space + 1] === '1', text.slice(space + 2), call[0], call[1]);
  };
  const take = (event) => {
    const target = relatedOf(event);
    if (relay !== null || !target) return;
    cancel(event);  // tells the relay its target was taken
    listen(target, ANSWER, answer);
    relay = EventTarget.prototype.dispatchEvent.bind(target);
    removeEventListener(OFFER, take, true);
  };
  addEventListener(OFFER, take, true);
  dispatchEvent(new Event(ASK));
  const invoke = (command, args) => new Promise((resolve, reject) => {
    if (relay === null || isBytes(args)) return post(command, args, resolve, reject);
    const text = stringify(args === undefined ? {} : args);
    const id = String(++last);
    const call = '[' + id + ',' + stringify(String(command)) + ',' + (text === undefined ? '{}' : text) + ']';
    calls[id] = [resolve, reject];
    relay(new Message(CALL, { __proto__: null, detail: call }));
  });
  Object.defineProperty(window, '__QEL_IPC__', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false,
  });
})();)JS";

// Replaces only the first occurrence and leaves the text unchanged when the marker is absent; each
// marker appears once in the template.
void replace(std::string& text, std::string_view marker, const std::string& value) {
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

// Wrapping the view in a Json string makes dump() emit a double-quoted, escaped literal, so quotes
// or backslashes in a value cannot end the script's string early; with the default error handler,
// dump() throws on invalid UTF-8.
Json text(std::string_view value) {
  return Json(std::string(value));
}

}  // namespace

// Values go in as literals, not code: for the key k1 the template line becomes const KEY = "k1";.
// The command is appended to the endpoint with no separator, so any slash must end the endpoint
// itself.
std::string page_bridge_script(std::string_view invoke_key, std::string_view command_endpoint) {
  std::string script(kBridgeTemplate);
  replace(script, "@KEY@", text(invoke_key).dump());
  replace(script, "@HEADER@", text(kInvokeKeyHeader).dump());
  replace(script, "@ENDPOINT@", text(command_endpoint).dump());
  replace(script, "@EVENTS@", relay_events_literal());
  return script;
}

// Dumped compactly as ["qel-relay-ask","qel-relay-offer","qel-relay-call","qel-relay-answer"], the
// order the template destructures into ASK, OFFER, CALL and ANSWER.
std::string relay_events_literal() {
  return Json::array({text(kRelayAskEvent), text(kRelayOfferEvent), text(kRelayCallEvent),
                      text(kRelayAnswerEvent)})
      .dump();
}

// Worked call [7,"open",{"a":1}] of 18 bytes: the digits end at 2 and the command string spans
// 3..8, giving command open, arguments_from 10 and arguments_size 7, the text {"a":1}. The
// arguments are not parsed here.
Expected<RelayedCall, std::string> decode_relayed_call(std::string_view call) {
  const auto refused = [] { return unexpected(std::string("not a bridge call")); };
  // "[" digits "," then the command as one JSON string; the bridge writes no
  // blanks.
  std::size_t at = 1;
  while (at < call.size() && call[at] >= '0' && call[at] <= '9') ++at;
  // Refuses text without both brackets, with no id digits (at still 1), or whose id is not
  // followed by a comma and a quote; the digit loop stops at size, so a short call is never
  // overread.
  if (call.size() < 2 || call.front() != '[' || call.back() != ']' || at == 1 ||
      call.substr(at, 2) != ",\"")
    return refused();
  const std::size_t quote = at + 1;
  // The scan below steps over each backslash and the byte after it, so an escaped quote inside the
  // command does not end it.
  std::size_t end = quote + 1;
  while (end < call.size() && call[end] != '"') end += call[end] == '\\' ? 2 : 1;
  // end + 3 must be below size, which leaves room for the comma, at least one byte of arguments
  // and the closing bracket; a scan that ran off the end fails here too.
  if (end + 3 >= call.size() || call[end + 1] != ',') return refused();
  // JSON.stringify's text: lone surrogates read as U+FFFD.
  Result<Json> command = read_json(call.substr(quote, end + 1 - quote));
  // The slice is read as JSON, so escapes in the command are decoded; text that fails to read or
  // is not a string is refused.
  if (!command || !command->is_string()) return refused();
  const std::size_t from = end + 2;
  return RelayedCall{command->get<std::string>(), from, call.size() - 1 - from};
}

// A compact dump (indent -1) that keeps non-ASCII as UTF-8 and writes U+FFFD for invalid UTF-8
// instead of throwing. A resolved {"n":1} gives 1{"n":1}; a rejection with "denied" gives
// 0"denied".
std::string encode_relay_answer(const InvokeResponse& response) {
  return (response.ok ? "1" : "0") +
         response.value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qel::fw
