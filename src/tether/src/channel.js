// Runs in the private world of the top frame: forwards page calls to the native channel and
// hands the answers back to the page.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tether;
  if (!channel) return;
  // Where a call's long string goes as a request body; the native side hands out a one-time
  // address for it when the call is announced.
  var BODY_BASE = 'tether-ipc://localhost/';
  var MALFORMED = JSON.stringify({ err: 'malformed command call' });
  var bulk = null;   // the long string of the call that comes next

  function answer(id, text) {
    document.dispatchEvent(new CustomEvent('tether:reply', { detail: id + '\n' + text }));
  }

  function failure(err) {
    return JSON.stringify({ err: String(err && err.message || err) });
  }

  // The announcement answers {"ok": token} or a refusal, which is then the call's answer.
  function sendBody(announced, body) {
    var granted = JSON.parse(announced);
    if (!Object.prototype.hasOwnProperty.call(granted, 'ok')) return announced;
    return fetch(BODY_BASE + granted.ok, { method: 'POST', body: body, cache: 'no-store' })
      .then(function (response) { return response.text(); });
  }

  // JSON text writes a lone surrogate as an escape; it travels as U+FFFD, like every text the
  // engine encodes. An escaped backslash is passed over whole, so "\\ud800" stays as it is.
  var LONE_SURROGATE = /\\\\|\\u(?:d[89ab][0-9a-f]{2}(?!\\ud[c-f][0-9a-f]{2})|d[c-f][0-9a-f]{2})/g;
  function wellFormed(text) {
    if (text.indexOf('\\ud') < 0) return text;
    return text.replace(LONE_SURROGATE, function (match) { return match === '\\\\' ? match : '\\ufffd'; });
  }

  // The bytes of a long string argument when it is canonical base64 (whole groups of the
  // standard alphabet, the last one padded, no bits beyond the last byte), so that every
  // decoder reads it the same way and encoding the bytes gives the text back; otherwise null
  // and the text travels as it is. "=" only in the last two places, and no whitespace: with
  // whitespace fewer bytes come out than the length promises.
  function canonicalBytes(text) {
    if (typeof Uint8Array.fromBase64 !== 'function' || text.length % 4 !== 0) return null;
    var pad = text.indexOf('=');
    var end = text.length;
    if (pad >= 0 && pad !== end - 1 && !(pad === end - 2 && text.charCodeAt(end - 1) === 61)) return null;
    var bytes;
    try {
      bytes = Uint8Array.fromBase64(text, { lastChunkHandling: 'strict' });
    } catch (err) {
      return null;
    }
    return bytes.length === end / 4 * 3 - (pad < 0 ? 0 : end - pad) ? bytes : null;
  }

  document.addEventListener('tether:bulk', function (e) {
    bulk = typeof e.detail === 'string' ? e.detail : null;
  }, true);

  document.addEventListener('tether:call', function (e) {
    var body = bulk;
    bulk = null;
    var detail = e.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    if (cut < 0) return;
    var id = detail.slice(0, cut);
    var call;
    try {
      call = JSON.parse(detail.slice(cut + 1));
    } catch (err) {
      call = null;
    }
    if (call === null || typeof call !== 'object' || Array.isArray(call)) {
      answer(id, MALFORMED);
      return;
    }
    // The address of the document that calls, read now and from this world, where page
    // scripts cannot change it: the web view's own address already names the next page
    // while a load is pending. An announced call carries it to its body.
    call.u = document.URL;
    // Only this world decides that a body is already decoded.
    delete call.d;
    var announced = call.k !== undefined;
    if (announced !== (body !== null)) {
      answer(id, MALFORMED);
      return;
    }
    if (announced && typeof call.k === 'string') {
      var bytes = canonicalBytes(body);
      if (bytes) {
        body = bytes;
        call.d = true;
      }
    }
    var sent = channel.postMessage(wellFormed(JSON.stringify(call)));
    if (announced) sent = sent.then(function (text) { return sendBody(text, body); });
    sent.then(function (text) { answer(id, text); }, function (err) { answer(id, failure(err)); });
  }, true);
})();
