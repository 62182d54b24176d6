// The page's side of the host bridge, injected at document start into the main frame.
// It gives the page one API object (window.orvex, also window.__ORVEX_INTERNALS__):
//   invoke(cmd, args) -> Promise   a host command; rejects with Error(host's error text)
//   new Channel()                  an ordered message channel, passed as an argument value
//   listen(event, handler)         a host event subscription; resolves to the unsubscribe
// Messages travel as JSON text both ways; the host calls the private deliver function
// below, in the order it sends. A channel message that is a body chunk arrives as
// {event: "chunk", data: {bytes}}, its bytes a Uint8Array.
(() => {
  'use strict';
  if (window.__ORVEX_INTERNALS__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.orvex) return;
  const bridge = handlers.orvex;
  const logBridge = handlers.orvexLog;

  const channels = new Map();
  const listeners = new Map();
  // Ids start at a random point of this page load's own, so a message the host still had
  // for a channel of the previous load can never land in one of this load's.
  let nextChannelId = 1 + Math.floor(Math.random() * 2 ** 40);

  class Channel {
    constructor() {
      this.id = nextChannelId++;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    // A channel crosses to the host as a reference, never as its contents.
    toJSON() {
      return { __orvexChannel: this.id };
    }
  }

  function invoke(cmd, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(new Error('arguments are not serialisable: ' + error));
    }
    return bridge.postMessage(text).then((replyText) => {
      const reply = JSON.parse(replyText);
      if (reply.ok) return reply.value;
      throw new Error(reply.error);
    });
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { handler };
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  // JavaScriptCore's stack traces leave out the error itself, so both are written.
  function describeError(value) {
    if (value instanceof Error) return String(value) + (value.stack ? '\n' + value.stack : '');
    return String(value);
  }

  function report(level, message) {
    if (!logBridge) return;
    try {
      logBridge.postMessage(JSON.stringify({ level, message: String(message).slice(0, 4000) })).catch(() => {});
    } catch (_) {
      // Logging must never break the page.
    }
  }

  // A body chunk is most of what crosses the bridge, so the host sends its bytes as base64,
  // {"event":"chunk","data":{"base64":"..."}}, and they are decoded here into the event the
  // page expects. Anything else goes to JSON.parse.
  const CHUNK_PREFIX = '{"event":"chunk","data":{"base64":"';
  const CHUNK_SUFFIX = '"}}';
  const BASE64_VALUES = new Int16Array(128).fill(-1);
  'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
    .split('')
    .forEach((c, i) => (BASE64_VALUES[c.charCodeAt(0)] = i));
  // For engines without Uint8Array.fromBase64: padded base64 only, null for anything else.
  function fromPaddedBase64(text) {
    if (text.length % 4 !== 0) return null;
    const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    const bytes = new Uint8Array((text.length / 4) * 3 - padding);
    const end = text.length - padding;
    const value = (i) => (i < end ? BASE64_VALUES[text.charCodeAt(i)] ?? -1 : 0);
    for (let i = 0, o = 0; i < end; i += 4) {
      const a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
      if ((a | b | c | d) < 0) return null;
      const n = (a << 18) | (b << 12) | (c << 6) | d;
      bytes[o++] = n >> 16;
      if (o < bytes.length) bytes[o++] = (n >> 8) & 255;
      if (o < bytes.length) bytes[o++] = n & 255;
    }
    return bytes;
  }
  const decodeBase64 =
    typeof Uint8Array.fromBase64 === 'function'
      ? (text) => {
          try {
            return Uint8Array.fromBase64(text, { lastChunkHandling: 'strict' });
          } catch (_) {
            return null;
          }
        }
      : fromPaddedBase64;
  function decodeChunk(text) {
    if (!text.startsWith(CHUNK_PREFIX) || !text.endsWith(CHUNK_SUFFIX)) return null;
    if (text.length < CHUNK_PREFIX.length + CHUNK_SUFFIX.length) return null;
    const bytes = decodeBase64(text.slice(CHUNK_PREFIX.length, text.length - CHUNK_SUFFIX.length));
    return bytes && { event: 'chunk', data: { bytes } };
  }

  // The host calls this with one array, [kind, id, data]; see the host's delivery script.
  function deliver([kind, id, data]) {
    if (kind === 'channel') {
      const channel = channels.get(id);
      if (!channel || typeof channel.onmessage !== 'function') return;
      const message = decodeChunk(data) || JSON.parse(data);
      try {
        channel.onmessage(message);
      } catch (error) {
        report('error', 'channel ' + id + ' handler failed: ' + describeError(error));
      }
    } else if (kind === 'channel-close') {
      channels.delete(id);
    } else if (kind === 'event') {
      const set = listeners.get(id);
      if (!set) return;
      const payload = JSON.parse(data);
      for (const entry of Array.from(set)) {
        try {
          entry.handler(payload);
        } catch (error) {
          report('error', 'listener for "' + id + '" failed: ' + describeError(error));
        }
      }
    }
  }
  Object.defineProperty(window, '__orvexDeliver', { value: deliver, enumerable: false });

  const api = Object.freeze({ invoke, listen, Channel });
  Object.defineProperty(window, '__ORVEX_INTERNALS__', { value: api, enumerable: false });
  Object.defineProperty(window, 'orvex', { value: api, enumerable: false });

  // WebKit prints nothing of the page's failures; send them to the host log.
  window.addEventListener('error', (event) => {
    const where = event.filename ? ' (' + event.filename + ':' + event.lineno + ')' : '';
    report('error', 'uncaught: ' + (event.error != null ? describeError(event.error) : event.message) + where);
  });
  window.addEventListener('unhandledrejection', (event) => {
    report('error', 'unhandled rejection: ' + describeError(event.reason));
  });
  const consoleError = console.error.bind(console);
  console.error = (...items) => {
    report('error', 'console: ' + items.map(describeError).join(' '));
    consoleError(...items);
  };

  // Links the desktop should handle go to it instead of replacing the page: https links
  // meant for a new window or clicked with Control or Shift open in the default browser, and
  // mail and telephone links always go to the desktop's own handler. Only what the opener
  // will open is intercepted. Runs after the page's own click handlers.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
    if (!link) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (_) {
      return;
    }
    const handedToDesktop = url.protocol === 'mailto:' || url.protocol === 'tel:';
    const newWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!handedToDesktop && !(url.protocol === 'https:' && newWindow)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((error) => report('warn', error.message));
  });

  // Tells the host this page can take its messages; it holds them until then.
  if (handlers.orvexReady) handlers.orvexReady.postMessage('ready').catch(() => {});
  // Tells the host when the application has shown its first screen: the host's start-up
  // work that screen does not need waits for it.
  window.addEventListener(
    'orvex-first-screen',
    () => {
      if (handlers.orvexReady) handlers.orvexReady.postMessage('first-screen').catch(() => {});
    },
    { once: true },
  );
})();
