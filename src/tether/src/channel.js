// Runs in the private world of the top frame: forwards page calls to the native channel and
// hands the answers back to the page.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tether;
  if (!channel) return;
  // Where a call's long string goes as a request body; the native side hands out a one-time
  // address for it when the call is announced. A body that is the string's decoded bytes goes
  // to the address's "/bytes".
  var BODY_BASE = 'tether-ipc://localhost/';
  var bulk = null;   // the long string of the call that comes next

  // Every answer is "<call id>\n<answer JSON>", as the page API reads it.
  function answer(text) {
    document.dispatchEvent(new CustomEvent('tether:reply', { detail: text }));
  }

  var sent = 0;   // calls passed on; each one's number names it to the native side

  // The native side's answer to call number `number`, for the page as its call `id`. It comes
  // as the reply's error message, the cheapest way back for a text; anything else, such as
  // the engine's own refusal, is a failure.
  function answerOf(number, id) {
    var head = number + '\n';
    return function (reply) {
      var text = typeof reply === 'string' ? reply : reply && typeof reply.message === 'string' ? reply.message : null;
      if (text !== null && text.slice(0, head.length) === head) return id + '\n' + text.slice(head.length);
      return id + '\n' + JSON.stringify({ err: text !== null ? text : 'no answer' });
    };
  }

  // The announcement answers {"ok": token} or a refusal, which is then the call's answer.
  function sendBody(announced, body, decoded) {
    var cut = announced.indexOf('\n');
    var granted = JSON.parse(announced.slice(cut + 1));
    if (!Object.prototype.hasOwnProperty.call(granted, 'ok')) return announced;
    var address = BODY_BASE + granted.ok + (decoded ? '/bytes' : '');
    return fetch(address, { method: 'POST', body: body, cache: 'no-store' })
      .then(function (response) { return response.text(); })
      .then(function (text) { return announced.slice(0, cut + 1) + text; });
  }

  // JSON text writes a lone surrogate as an escape; it travels as U+FFFD, like every text the
  // engine encodes. An escaped backslash is passed over whole, so "\\ud800" stays as it is. A
  // page that writes its own call text may leave a lone surrogate unescaped: it becomes U+FFFD
  // as well.
  var LONE_SURROGATE = /\\\\|\\u(?:d[89ab][0-9a-f]{2}(?!\\ud[c-f][0-9a-f]{2})|d[c-f][0-9a-f]{2})/g;
  function wellFormed(text) {
    if (!text.isWellFormed()) text = text.toWellFormed();
    if (text.indexOf('\\ud') < 0) return text;
    return text.replace(LONE_SURROGATE, function (match) { return match === '\\\\' ? match : '\\ufffd'; });
  }

  // The bytes of a long string argument when it is canonical base64 (whole groups of the
  // standard alphabet, the last one padded, no bits beyond the last byte), so that every
  // decoder reads it the same way and encoding the bytes gives the text back; otherwise null
  // and the text travels as it is. The decoder refuses "=" before the end; whitespace, which
  // it skips, gives fewer bytes than the length promises.
  function canonicalBytes(text) {
    if (typeof Uint8Array.fromBase64 !== 'function' || text.length % 4 !== 0) return null;
    var end = text.length;
    var pad = text.charCodeAt(end - 1) !== 61 ? 0 : text.charCodeAt(end - 2) !== 61 ? 1 : 2;
    var bytes;
    try {
      bytes = Uint8Array.fromBase64(text, { lastChunkHandling: 'strict' });
    } catch (err) {
      return null;
    }
    return bytes.length === end / 4 * 3 - pad ? bytes : null;
  }

  // A call of this length or longer crosses as [head, call JSON], the head being its lines up
  // to and with the command line: the native side reads the head, and refuses a call the page
  // may not make, without taking the arguments out of the message at all. The head holds at most
  // MAX_COMMAND_LINE + 1 code units of the command line; a longer one is refused all the same.
  var SPLIT_LENGTH = 65536;
  var MAX_COMMAND_LINE = 1024;
  function message(head, lines) {
    if (lines.length < SPLIT_LENGTH) return head + lines;
    var end = lines.indexOf('\n');
    if (end < 0 || end > MAX_COMMAND_LINE) end = MAX_COMMAND_LINE + 1;
    return [head + lines.slice(0, end), lines.slice(end + 1)];
  }

  document.addEventListener('tether:bulk', function (e) {
    bulk = typeof e.detail === 'string' ? e.detail : null;
  }, true);

  // A page's call is "<call id>\n<command name as a JSON string>\n<call JSON>". The page's lines
  // go on as they are, after lines with the mode, the address of the document that calls, read
  // now and from this world, where page scripts cannot change it (the web view's own address
  // already names the next page while a load is pending), and the call's number. The native side
  // reads the call; a call with a long string is announced first, with the string's length. A
  // long call crosses split in two (see message()).
  document.addEventListener('tether:call', function (e) {
    var body = bulk;
    bulk = null;
    var detail = e.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    if (cut < 0) return;
    var number = ++sent;
    var read = answerOf(number, detail.slice(0, cut));
    var lines = wellFormed(detail.slice(cut + 1));
    var head = '\n' + document.URL + '\n' + number + '\n';
    if (body === null) {
      channel.postMessage(message('call' + head, lines)).then(read, read).then(answer);
      return;
    }
    var announced = channel.postMessage(message('announce ' + body.length + head, lines));
    // Decoded while the native side takes the announcement.
    var bytes = canonicalBytes(body);
    announced.then(read, read)
      .then(function (text) { return sendBody(text, bytes || body, bytes !== null); })
      .then(answer, function (err) { answer(read(err)); });
  }, true);
})();
