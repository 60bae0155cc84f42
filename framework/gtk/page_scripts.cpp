#include "page_scripts.h"

#include "qel/fw/json.h"

namespace qel::fw::gtk {

namespace {

// The page's own scripts run later and may replace fetch or JSON; the bridge
// keeps the originals.
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__QEL_IPC__')) return;
  const KEY = @KEY@;
  const ENDPOINT = @ENDPOINT@;
  const send = window.fetch.bind(window);
  const { stringify, parse } = JSON;
  const Bytes = Uint8Array;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const encode = encodeURIComponent;
  const body = (args) => {
    if (args instanceof ArrayBuffer) return [new Bytes(args), 'application/octet-stream'];
    if (isView(args)) return [new Bytes(args.buffer, args.byteOffset, args.byteLength), 'application/octet-stream'];
    if (isArray(args)) return [Bytes.from(args), 'application/octet-stream'];
    return [stringify(args === undefined ? {} : args), 'application/json'];
  };
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const [payload, type] = body(args);
    // A literal defines its properties: no setter a page put on
    // Object.prototype ever sees the key.
    const headers = { 'Content-Type': type, [@HEADER@]: KEY };
    send(ENDPOINT + encode(String(command)), { method: 'POST', body: payload, headers, cache: 'no-store' })
      .then((reply) => reply.text().then((text) => {
        let value = null;
        try { value = text ? parse(text) : null; } catch (_) { value = text; }
        (reply.ok ? resolve : reject)(value);
      }), () => { /* the command host dropped the request: no answer */ });
  });
  Object.defineProperty(window, '__QEL_IPC__', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false,
  });
})();)JS";

constexpr std::string_view kFrameHints = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qelFrames;
  if (!channel) return;
  const isTop = self === top;
  const post = (kind, url) => { if (url) { try { channel.postMessage(kind + ' ' + url); } catch (_) {} } };
  // Every navigation of the top document (script, links, forms, history), told
  // before WebKit asks about it. Same-document ones ask nothing; a sub-frame's
  // gives no event here.
  const navigationApi = isTop && typeof self.navigation === 'object' && self.navigation !== null;
  if (navigationApi) self.navigation.addEventListener('navigate', (event) => {
    if (event.destination.sameDocument) return;
    const url = event.destination.url;
    const entry = self.navigation.currentEntry;
    post('top', url);
    // The page's own listeners run after this one: one that cancels the move,
    // or takes it over within the document, leaves a hint nothing matches.
    setTimeout(() => {
      if (event.defaultPrevented || self.navigation.currentEntry !== entry) post('untold', url);
    }, 0);
  });
  const resolve = (text) => { try { return new URL(text, document.baseURI).href; } catch (_) { return ''; } };
  const isFrame = (node) => node instanceof HTMLIFrameElement || node instanceof HTMLFrameElement ||
      node instanceof HTMLObjectElement || node instanceof HTMLEmbedElement;
  const address = (el) => {
    if (el.hasAttribute('srcdoc')) return 'about:srcdoc';
    const src = (el.getAttribute(el instanceof HTMLObjectElement ? 'data' : 'src') || '').trim();
    return src ? resolve(src) : 'about:blank';
  };
  const frames = (node) => {
    if (isFrame(node)) post('frame', address(node));
    if (node.querySelectorAll) for (const el of node.querySelectorAll('iframe,frame,object,embed')) post('frame', address(el));
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') { if (isFrame(record.target)) post('frame', address(record.target)); }
      else for (const node of record.addedNodes) frames(node);
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src', 'srcdoc', 'data'] });
  // true: the top frame navigates; false: a sub-frame; null: a new window.
  const toTop = (target) => {
    const name = (target || '').toLowerCase();
    if (name === '_blank') return null;
    if (name === '' || name === '_self') return isTop;
    if (name === '_top') return true;
    if (name === '_parent') return isTop || parent === top;
    return false;
  };
  const baseTarget = () => { const base = document.querySelector('base[target]'); return base ? base.target : ''; };
  addEventListener('click', (event) => {
    const link = event.composedPath().find((n) => n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement);
    if (!link || !link.href) return;
    const top = toTop(link.target || baseTarget());
    if (top === true && navigationApi) return;
    if (top !== null) post(top ? 'top' : 'sub', link.href);
  }, true);
  addEventListener('submit', (event) => {
    const form = event.target;
    const by = event.submitter;
    const action = by && by.hasAttribute('formaction') ? by.formAction : form.action;
    const target = by && by.hasAttribute('formtarget') ? by.formTarget : (form.target || baseTarget());
    const top = toTop(target);
    if (top === true && navigationApi) return;
    if (top !== null) post(top ? 'top-form' : 'sub-form', action);
  }, true);
})();)JS";

void replace(std::string& text, std::string_view marker, const std::string& value) {
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
  std::string script(kBridgeTemplate);
  replace(script, "@KEY@", Json(std::string(invoke_key)).dump());
  replace(script, "@ENDPOINT@",
          Json(std::string(kCommandScheme) + "://" + std::string(kCommandHost) + "/").dump());
  replace(script, "@HEADER@", Json(std::string(kInvokeKeyHeader)).dump());
  return script;
}

std::string_view frame_hints_script() { return kFrameHints; }

}  // namespace qel::fw::gtk
