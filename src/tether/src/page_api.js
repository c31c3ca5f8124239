// The page API: a global of every page that calls the application's commands. Calls travel as
// DOM events on the document to a script in a private world, the only place where the native
// channel is reachable; that script exists in the top frame alone, so sub-frames cannot call.
(function () {
  'use strict';
  if (window.__TETHER__) return;

  var pending = new Map();
  var nextCall = 1;
  var listeners = new Map();   // event name -> Map(id -> handler)
  var nextListener = 1;
  var hasOwn = Object.prototype.hasOwnProperty;
  // A string argument from this length on is handed over on its own, untouched by JSON, and
  // travels to the native side as a request body rather than inside the message.
  var BULK_LENGTH = 65536;

  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    var out = '';
    for (var i = 0; i < bytes.length; i += 32768) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return btoa(out);
  }

  // The call's arguments as JSON text, and the long string they leave out (null when there is
  // none): {"a": args}, {"a": args, "k": key} with the long string `key` left out, {"b": base64}
  // for bytes, or {"k": true} when the bytes' base64 text is the long string. Only a plain
  // object's own top-level string can be left out: anything else keeps JSON's meaning.
  function encodeCall(args) {
    var bytes = asBytes(args);
    if (bytes) {
      var text = toBase64(bytes);
      if (text.length >= BULK_LENGTH) return { json: '{"k":true}', bulk: text };
      return { json: JSON.stringify({ b: text }), bulk: null };
    }
    if (args === undefined) args = {};
    if (args !== null && typeof args === 'object' && Object.getPrototypeOf(args) === Object.prototype &&
        !hasOwn.call(args, 'toJSON')) {
      // Each value is read once, in the order JSON would read them.
      var keys = Object.keys(args), copy = Object.create(null), bulkKey = null;
      for (var i = 0; i < keys.length; i++) {
        var value = args[keys[i]];
        if (bulkKey === null && typeof value === 'string' && value.length >= BULK_LENGTH) bulkKey = keys[i];
        copy[keys[i]] = value;
      }
      if (bulkKey === null) return { json: JSON.stringify({ a: copy }), bulk: null };
      var bulk = copy[bulkKey];
      delete copy[bulkKey];
      return { json: JSON.stringify({ a: copy, k: bulkKey }), bulk: bulk };
    }
    return { json: JSON.stringify({ a: args }), bulk: null };
  }

  function asBytes(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var name, call;
      try {
        // The command name on a line of its own, read by the native side before the arguments.
        name = JSON.stringify(String(command));
        call = encodeCall(args);
      } catch (e) {
        reject(String(e && e.message || e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      // Events reach the private world synchronously, so the long string always goes with the
      // call that follows it.
      if (call.bulk !== null) document.dispatchEvent(new CustomEvent('tether:bulk', { detail: call.bulk }));
      document.dispatchEvent(new CustomEvent('tether:call', { detail: id + '\n' + name + '\n' + call.json }));
    });
  }

  document.addEventListener('tether:reply', function (e) {
    var detail = e.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    var id = Number(detail.slice(0, cut));
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var answer;
    try { answer = JSON.parse(detail.slice(cut + 1)); } catch (err) { call.reject('bad reply'); return; }
    if (Object.prototype.hasOwnProperty.call(answer, 'err')) call.reject(answer.err);
    else call.resolve(answer.ok);
  }, true);

  function listen(event, handler) {
    var id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function () {
      return function unlisten() {
        var set = listeners.get(event);
        if (set) set.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
      };
    }, function (err) {
      listeners.get(event).delete(id);
      throw err;
    });
  }

  function once(event, handler) {
    var unlisten = null;
    return listen(event, function (e) {
      if (unlisten) unlisten();
      handler(e);
    }).then(function (u) { unlisten = u; return u; });
  }

  // Called by the application to deliver an event.
  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    set.forEach(function (handler, id) {
      try { handler({ event: event, id: id, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  var internals = { invoke: invoke, deliver: deliver };
  var api = {
    core: { invoke: invoke },
    event: {
      listen: listen,
      once: once,
      emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); }
    }
  };
  Object.defineProperty(window, '__TETHER_INTERNALS__', { value: Object.freeze(internals) });
  Object.defineProperty(window, '__TETHER__', { value: Object.freeze(api), enumerable: true });
})();
