/*
 * Builds the JavaScript the runtime puts into pages: the bridge, given the command host's address;
 * the relay, which carries the bridge's calls out of its own document; and the frame hints, which
 * report navigations before they happen. The relay and the hints are fixed templates with @NAME@
 * markers that replace_first fills when a builder runs. String values go in as JSON literals, so
 * they arrive quoted and escaped, while the channel function goes in bare, as a name the script
 * can call. The builders keep no state, and each call returns a new string.
 */
#include "page_scripts.h"

#include "qel/fw/json.h"
#include "qel/fw/page_bridge.h"

namespace qel::fw::gtk {

namespace {

// The bridge's relay, in the isolated world of every frame. It hands its
// private target to the bridge of its own document at document start (before
// any page script runs; whichever of the two scripts runs first waits for the
// other) and to nothing else, so a call on it comes from this document. The
// origin and the key it adds are its own, never a value of the page.
constexpr std::string_view kRelayTemplate = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  if (!channel) return;
  const native = typeof @CHANNEL@ === 'function' ? @CHANNEL@ : null;
  const KEY = @KEY@;
  const [ASK, OFFER, CALL, ANSWER] = @EVENTS@;
  const target = new EventTarget();
  const answer = (id, text) => target.dispatchEvent(new CustomEvent(ANSWER, { detail: id + ' ' + text }));
  target.addEventListener(CALL, (event) => {
    const call = event.detail;
    if (typeof call !== 'string') return;
    const id = parseInt(call.slice(1), 10);
    const posted = self.origin + '\n' + KEY + '\n' + call;
    const settle = (text) => { if (text[0] === '0' || text[0] === '1') answer(id, text); };
    if (native !== null && native(posted, settle)) return;
    // The runtime answers through the reply's error message (a plain string,
    // cheaper to send); a reply of undefined means the call was dropped and
    // stays unanswered, and an error of WebKit's own is no answer either.
    channel.postMessage(posted).then(() => {}, (error) => settle(String(error && error.message)));
  });
  let taken = false;
  const offer = () => {
    if (taken) return;
    taken = !dispatchEvent(new FocusEvent(OFFER, { relatedTarget: target, cancelable: true }));
    if (taken) removeEventListener(ASK, offer, true);
  };
  addEventListener(ASK, offer, true);
  offer();
})();)JS";

// Posts one message to the frames handler for each navigation it foresees, as a kind and a URL
// joined by a space: top, untold, frame, download, sub, top-form or sub-form. An empty URL posts
// nothing, and a failing post is swallowed. Clicks and submits are caught in the capture phase,
// but unlessCancelled tells of them only after the page's own listeners have run. A top-frame
// click or submit is left to the navigate listener when the Navigation API is there. One aimed at
// a new window (_blank) posts nothing.
constexpr std::string_view kFrameHints = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  if (!channel) return;
  const isTop = self === top;
  const post = (kind, url) => { if (url) { try { channel.postMessage(kind + ' ' + url); } catch (_) {} } };
  // Every navigation of the top document (script, links, forms, history), told
  // before WebKit asks about it. Same-document ones ask nothing; a sub-frame's
  // gives no event here.
  const navigationApi = isTop && typeof self.navigation === 'object' && self.navigation !== null;
  // Only what the browser itself did counts: a page can dispatch events of its
  // own (a NavigateEvent built from a saved destination, a click on a link it
  // cancels), and none of them may tell of a navigation.
  if (navigationApi) self.navigation.addEventListener('navigate', (event) => {
    if (!event.isTrusted || event.destination.sameDocument) return;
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
  // The frame elements of the document as of the last look, with the address
  // each was told with. Looking at every added node would give each one a
  // wrapper in this world (megabytes of WebKit's code paged in on a large
  // page); the document's live lists of frame elements are looked at instead,
  // after each batch of changes, and the added nodes only in a batch that also
  // removed some (a frame taken out and put back loads again).
  let told = new Map();
  const lists = ['iframe', 'frame', 'object', 'embed'].map((tag) => document.getElementsByTagName(tag));
  new MutationObserver((records) => {
    const seen = new Map();  // told in this batch
    const tell = (el, always) => {
      if (seen.has(el)) return;
      const where = address(el);
      if (always || told.get(el) !== where) post('frame', where);
      seen.set(el, where);
    };
    let moved = false;
    for (let i = 0; i < records.length; ++i) {
      const record = records[i];
      if (record.type === 'attributes') { if (isFrame(record.target)) tell(record.target, true); }
      else if (record.removedNodes.length > 0) moved = true;
    }
    if (moved) for (let i = 0; i < records.length; ++i) {
      const added = records[i].addedNodes;
      for (let j = 0; j < added.length; ++j) {
        const node = added[j];
        if (isFrame(node) && node.isConnected) tell(node, true);
        if (node.querySelectorAll) for (const el of node.querySelectorAll('iframe,frame,object,embed')) tell(el, true);
      }
    }
    for (let i = 0; i < lists.length; ++i) for (let j = 0; j < lists[i].length; ++j) tell(lists[i][j], false);
    told = seen;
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
  // Runs `then` once the page's listeners are done with `event`, unless one
  // cancelled it (a listener added to the window now runs after the page's);
  // an event stopped before it comes back tells nothing.
  const unlessCancelled = (event, then) => {
    const late = (seen) => {
      removeEventListener(event.type, late);
      if (seen === event && !event.defaultPrevented) then();
    };
    addEventListener(event.type, late);
  };
  addEventListener('click', (event) => {
    const link = event.composedPath().find((n) => n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement);
    if (!link || !link.href) return;
    const href = link.href;
    // A download of the page's own bytes: never a navigation, whoever clicked.
    if (link.hasAttribute('download') && link.isConnected && /^(data|blob):/.test(href))
      return unlessCancelled(event, () => post('download', href));
    if (!event.isTrusted) return;
    const top = toTop(link.target || baseTarget());
    if (top === true && navigationApi) return;
    if (top !== null) unlessCancelled(event, () => post(top ? 'top' : 'sub', href));
  }, true);
  addEventListener('submit', (event) => {
    if (!event.isTrusted) return;
    const form = event.target;
    const by = event.submitter;
    const action = by && by.hasAttribute('formaction') ? by.formAction : form.action;
    const target = by && by.hasAttribute('formtarget') ? by.formTarget : (form.target || baseTarget());
    const top = toTop(target);
    if (top === true && navigationApi) return;
    if (top !== null) unlessCancelled(event, () => post(top ? 'top-form' : 'sub-form', action));
  }, true);
})();)JS";

// Replaces the first `marker` only (a template that names one twice is given it twice).
void replace_first(std::string& text, std::string_view marker, const std::string& value) {
  // find returns npos when the marker is absent, and the text is then left as it was.
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
  return page_bridge_script(invoke_key,
                            std::string(kCommandScheme) + "://" + std::string(kCommandHost) + "/");
}

// Each marker is filled by its own replace_first call, so every marker the template holds needs
// its own line below.
std::string relay_script(std::string_view invoke_key) {
  std::string script(kRelayTemplate);
  // dump() turns the name into a quoted JavaScript string literal, so the relay looks up
  // handlers["qelIpc"].
  replace_first(script, "@HANDLER@", Json(std::string(kRelayHandler)).dump());
  // The template names @CHANNEL@ twice, once in the typeof test and once as the value taken, so it
  // is replaced twice. The function name goes in bare, as an identifier, so that typeof checks
  // whether the module defined it.
  replace_first(script, "@CHANNEL@", std::string(kChannelFunction));
  replace_first(script, "@CHANNEL@", std::string(kChannelFunction));
  // The key goes in as a JSON string, so any quote or backslash in it stays inside the literal
  // that the relay puts in front of every call it posts.
  replace_first(script, "@KEY@", Json(std::string(invoke_key)).dump());
  // This text is put where the template destructures ASK, OFFER, CALL and ANSWER from it, so the
  // relay uses the bridge's event names.
  replace_first(script, "@EVENTS@", relay_events_literal());
  return script;
}

// Unlike the relay, the hints carry no key; their messages only tell of navigations.
std::string frame_hints_script() {
  std::string script(kFrameHints);
  // The hints template names @HANDLER@ once, so one replacement fills it. It uses the frames
  // handler, not the relay's.
  replace_first(script, "@HANDLER@", Json(std::string(kFramesHandler)).dump());
  return script;
}

}  // namespace qel::fw::gtk
