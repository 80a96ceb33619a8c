/*
 * Builds the script that gives a page its `__ORVEK__` object and places it in the page's HTML. The
 * script is three fixed pieces of text with the window label and the settings written between them
 * as JSON. For placing it, a lower-case copy of the page is searched for the head or html tag, and
 * the offset found there cuts the untouched original. The JSON is escaped on the way in, because
 * it ends up inside a script element.
 */
#include "shell/script_api.h"

#include <algorithm>
#include <cctype>

#include "core/json.h"

namespace orvek::shell {

namespace {

// The label is the only part that varies; everything else is fixed text.
constexpr std::string_view kBefore = R"JS((() => {
  'use strict';
  if (window.__ORVEK__) return;
  const label = )JS";

// Follows the label's JSON directly, so its leading semicolon ends the `const label =` statement;
// kAfter does the same for the settings.
constexpr std::string_view kMiddle = R"JS(;
  const settings = )JS";

// invoke tests for the key `ok`, not its value, so a reply of null or false still counts as
// success. All listeners of a page share one event stream: `ready` holds its promise, so listeners
// added together wait for the same connection, and removing the last one closes it. Each listen
// wraps its handler in a new entry, so a function registered twice is called twice and each
// unlisten takes away just its own. Delivery walks a copy of the set, so a handler may unlisten
// while it runs. The freeze of `settings` is shallow: objects nested in it stay writable.
constexpr std::string_view kAfter = R"JS(;
  const text = (e) => (typeof e === 'string' ? e : e && e.message ? String(e.message) : String(e));

  async function invoke(cmd, args) {
    let response;
    try {
      response = await fetch('/ipc/invoke', {
        method: 'POST',
        credentials: 'same-origin',
        cache: 'no-store',
        headers: { 'Content-Type': 'application/json', 'X-Orvek-Window': label },
        body: JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }),
      });
    } catch (e) {
      throw text(e);
    }
    let body = null;
    try { body = await response.json(); } catch (_) { body = null; }
    if (body && typeof body === 'object') {
      if (Object.prototype.hasOwnProperty.call(body, 'ok')) return body.ok;
      if (typeof body.err === 'string') throw body.err;
    }
    throw 'the shell refused the call (HTTP ' + response.status + ')';
  }

  const handlers = new Map();
  let source = null;
  let ready = null;

  function deliver(message) {
    let parsed;
    try { parsed = JSON.parse(message.data); } catch (_) { return; }
    const set = handlers.get(parsed.event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler({ event: parsed.event, payload: parsed.payload }); } catch (e) { console.error('[Orvek] event handler failed:', e); }
    }
  }

  function connect() {
    if (ready) return ready;
    ready = new Promise((resolve, reject) => {
      const stream = new EventSource('/ipc/events?window=' + encodeURIComponent(label));
      source = stream;
      stream.onmessage = deliver;
      stream.onopen = () => resolve();
      stream.onerror = () => {
        // A closed stream is one the browser gave up on (refused); a dropped
        // one is retried by the browser itself.
        if (stream.readyState !== EventSource.CLOSED) return;
        if (source === stream) { source = null; ready = null; }
        reject('the shell refused the event stream');
      };
    });
    return ready;
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const name = String(event);
    let set = handlers.get(name);
    if (!set) { set = new Set(); handlers.set(name, set); }
    const entry = (e) => handler(e);
    set.add(entry);
    const unbind = () => {
      set.delete(entry);
      if (set.size === 0 && handlers.get(name) === set) handlers.delete(name);
      if (handlers.size === 0 && source) { source.close(); source = null; ready = null; }
    };
    try { await connect(); } catch (e) { unbind(); throw e; }
    let bound = true;
    return () => { if (bound) { bound = false; unbind(); } };
  }

  const emit = (event, payload) =>
    invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload }).then(() => undefined);
  const windowOp = (op) => () => invoke('plugin:window|' + op, { label }).then(() => undefined);

  const api = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen, emit }),
    window: Object.freeze({ label, show: windowOp('show'), hide: windowOp('hide'), minimize: windowOp('minimize') }),
    settings: Object.freeze(settings),
  });
  Object.defineProperty(window, '__ORVEK__', { value: api, writable: false, configurable: false });
})();
)JS";

// Writes one byte for each byte read, so an offset in the result is valid in the original too. The
// unsigned char parameter matters for UTF-8 text, whose bytes may be negative as plain char, which
// tolower does not accept.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Just past the '>' of the first `<tag` or `<tag ...>` element, or npos.
std::size_t after_open_tag(const std::string& lowered, std::string_view tag) {
  const std::string needle = "<" + std::string(tag);
  for (std::size_t at = lowered.find(needle); at != std::string::npos; at = lowered.find(needle, at + 1)) {
    const char next = at + needle.size() < lowered.size() ? lowered[at + needle.size()] : '\0';
    // "<head" also begins "<header>": there `next` is 'e' and the search goes on. A tag name cut
    // off by the end of the text gives '\0' and is passed over as well.
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
    const std::size_t close = lowered.find('>', at);
    return close == std::string::npos ? std::string::npos : close + 1;
  }
  return std::string::npos;
}

}  // namespace

// JSON text that no value can use to close the script element it sits in.
void append_script_json(std::string& out, const core::Json& value) {
  for (char c : core::dump_json(value)) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
}

std::string script_api_source(std::string_view window_label, const core::Json& settings) {
  std::string out(kBefore);
  // Written as JSON, the label arrives quoted and escaped: main becomes "main", a complete
  // JavaScript string.
  append_script_json(out, core::Json(window_label));
  out += kMiddle;
  append_script_json(out, settings.is_object() ? settings : core::Json::object());
  out += kAfter;
  return out;
}

std::string inject_script_api(std::string_view html, std::string_view window_label, const core::Json& settings) {
  const std::string element = "<script>" + script_api_source(window_label, settings) + "</script>";
  const std::string lowered = lower(html);
  // The head tag is preferred and the html tag is the fallback. In "<html><head><title>" the match
  // ends at 12, so the script lands between "<head>" and "<title>", ahead of the page's own head
  // scripts.
  std::size_t at = after_open_tag(lowered, "head");
  if (at == std::string::npos) at = after_open_tag(lowered, "html");
  if (at == std::string::npos) {
    // A document without a head or html tag: before everything but a doctype.
    at = lowered.rfind("<!doctype", 0) == 0 ? lowered.find('>') + 1 : 0;
  }
  // `at` is at most the length of the page, so neither substr can throw. A doctype without a '>'
  // gives npos + 1, which wraps to 0 and puts the script first.
  std::string out(html.substr(0, at));
  out += element;
  out += html.substr(at);
  return out;
}

}  // namespace orvek::shell
