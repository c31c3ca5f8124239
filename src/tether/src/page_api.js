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

  function toBase64(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 32768) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return btoa(out);
  }

  function asBytes(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var message;
      try {
        var bytes = asBytes(args);
        message = bytes ? JSON.stringify({ c: String(command), b: toBase64(bytes) })
                        : JSON.stringify({ c: String(command), a: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e && e.message || e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent('tether:call', { detail: id + '\n' + message }));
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
