// Runs in the private world of the top frame: forwards page calls to the native channel and
// hands the answers back to the page.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tether;
  if (!channel) return;

  function answer(id, text) {
    document.dispatchEvent(new CustomEvent('tether:reply', { detail: id + '\n' + text }));
  }

  document.addEventListener('tether:call', function (e) {
    var detail = e.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    if (cut < 0) return;
    var id = detail.slice(0, cut);
    var call;
    try {
      // Sent as a value: the native side reads it without parsing JSON text again.
      call = JSON.parse(detail.slice(cut + 1));
    } catch (err) {
      call = null;
    }
    if (call === null || typeof call !== 'object' || Array.isArray(call)) {
      answer(id, JSON.stringify({ err: 'malformed command call' }));
      return;
    }
    // The address of the document that calls, read now and from this world, where page
    // scripts cannot change it: the web view's own address already names the next page
    // while a load is pending.
    call.u = document.URL;
    channel.postMessage(call).then(function (text) {
      answer(id, text);
    }, function (err) {
      answer(id, JSON.stringify({ err: String(err && err.message || err) }));
    });
  }, true);
})();
