// The page side of the native bridge, injected into the app's own top-level
// pages before their scripts run. It defines one global, window.__TALLYFERN__.
(function () {
  'use strict';
  if (window.__TALLYFERN__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tallyfern;
  if (!channel) return;
  // The app's bridge module in the web process, when WebKit loaded it: calls
  // go to the app as user messages and come back through _settle. Without
  // it they go as script messages.
  const native = window.__TALLYFERN_NATIVE__;
  try {
    delete window.__TALLYFERN_NATIVE__;
  } catch (e) {
    // kept where the page cannot delete it; the page bridge holds its own copy
  }

  // event name -> { entries: Map(listener id -> { handler, reuse }), handlers, copying, last }
  const listeners = new Map();
  let nextListenerId = 1;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // ---- arguments: JSON text written here --------------------------------------
  // The limits of one call; the native side holds the same ones and refuses
  // what passes them, but here a call is refused before anything is sent.
  const MAX_ARGUMENT_BYTES = 1048576; // of JSON text, as UTF-8
  const MAX_ARGUMENT_DEPTH = 64; // arrays and objects; the argument object is level 1
  const MAX_COMMAND_NAME = 256;

  class Unsendable extends Error {}

  function utf8Length(text) {
    let n = text.length;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c >= 0x800 && (c < 0xd800 || c > 0xdfff)) n += 2;
      else if (c >= 0x80) n += 1; // two bytes, or half of a four-byte pair
    }
    return n;
  }

  // The arguments as JSON text, or an Unsendable error: a function, a cycle,
  // nesting or size past the limits. Values with a toJSON method (dates,
  // channel objects) are sent as what it returns.
  function argumentsText(args) {
    const depths = new Map(); // object or array -> its level
    let size = 0;
    let text;
    try {
      text = JSON.stringify(args, function (key, value) {
        size += key.length + 1;
        if (typeof value === 'function') {
          throw new Unsendable(key === '' ? 'a function cannot be sent' : 'a function (at `' + key + '`) cannot be sent');
        }
        if (typeof value === 'string') size += value.length;
        if (size > MAX_ARGUMENT_BYTES) throw new Unsendable('more than ' + MAX_ARGUMENT_BYTES + ' bytes of JSON');
        if (value !== null && typeof value === 'object') {
          const level = (depths.get(this) || 0) + 1;
          if (level > MAX_ARGUMENT_DEPTH) throw new Unsendable('nested deeper than ' + MAX_ARGUMENT_DEPTH + ' levels');
          depths.set(value, level);
        }
        return value;
      });
    } catch (e) {
      if (e instanceof Unsendable) throw e;
      if (e instanceof TypeError && /cycl/i.test(e.message)) throw new Unsendable('the arguments refer to themselves (a cycle)');
      throw new Unsendable('cannot be sent as JSON: ' + (e && e.message !== undefined ? e.message : String(e)));
    }
    if (typeof text !== 'string') throw new Unsendable('cannot be sent as JSON');
    if (text.length > MAX_ARGUMENT_BYTES / 3 && utf8Length(text) > MAX_ARGUMENT_BYTES) {
      throw new Unsendable(utf8Length(text) + ' bytes of JSON, more than the ' + MAX_ARGUMENT_BYTES + ' allowed');
    }
    return text;
  }

  function shortName(name) {
    return name.length > 64 ? name.slice(0, 64) + '… (' + name.length + ' characters)' : name;
  }

  // ---- answers and events: JSON text parsed here ------------------------------
  // The native side sends its JSON text as written, so the page sees exactly
  // its keys, their order and its values.
  function readJson(text) {
    return JSON.parse(text);
  }

  // Binary answers wait on the app's scheme; fetched once, as a Uint8Array.
  const nativeFetch = window.fetch.bind(window);
  function fetchBytes(token) {
    return nativeFetch('/__bytes/' + encodeURIComponent(token)).then((response) =>
      response.ok ? response.arrayBuffer().then((buffer) => new Uint8Array(buffer)) : Promise.reject('the answer was lost'),
    );
  }

  // Calls under way on the module's road: id -> {resolve, reject}.
  const calls = new Map();
  let nextCall = 1;

  // Sends {command, args|bytes}; resolves with the answer's JSON text. A name
  // with a NUL would be cut short on the module's road: it goes the other way.
  function send(message) {
    if (!native || message.command.indexOf('\0') >= 0) return channel.postMessage(message);
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      calls.set(id, { resolve, reject });
      try {
        native.invoke(id, message.command, message.bytes === true, message.bytes === true ? '' : message.args);
      } catch (e) {
        calls.delete(id);
        reject(e);
      }
    });
  }

  // A binary answer that came with the module's reply, already bytes (the
  // page's own scripts may replace the global later).
  const ByteArray = Uint8Array;
  class Received {
    constructor(bytes) {
      this.bytes = bytes;
    }
  }

  // Called by the module with the answer's text, a binary answer's bytes (a
  // Uint8Array over the app's memory file), or with why there is none.
  function settle(id, answer, error, bytes) {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    if (typeof answer === 'string') call.resolve(answer);
    else if (bytes instanceof ByteArray) call.resolve(new Received(bytes));
    else call.reject(new Error(typeof error === 'string' ? error : 'no answer'));
  }

  // Resolves with the command's JSON answer (a Uint8Array for binary ones),
  // rejects with its error string. Every call settles: what cannot be sent
  // is refused at once.
  function invoke(command, args) {
    let message;
    try {
      const name = String(command);
      if (name.length > MAX_COMMAND_NAME) {
        throw new Unsendable('invalid command name `' + shortName(name) + '`: longer than ' + MAX_COMMAND_NAME + ' characters');
      }
      message = { command: name };
      if (isBytes(args)) message.bytes = true;
      else {
        try {
          message.args = args === undefined || args === null ? '{}' : argumentsText(args);
        } catch (e) {
          throw new Unsendable('invalid args for command `' + shortName(name) + '`: ' + e.message);
        }
      }
    } catch (e) {
      return Promise.reject(e instanceof Unsendable ? e.message : 'the call cannot be sent: ' + String(e));
    }
    return send(message).then(
      (reply) => {
        if (reply instanceof Received) return reply.bytes;
        let answer;
        try {
          answer = readJson(reply);
        } catch (e) {
          return Promise.reject('the answer could not be read');
        }
        if (!answer || !answer.ok) return Promise.reject(answer ? answer.error : 'no answer');
        return typeof answer.bytes === 'string' ? fetchBytes(answer.bytes) : answer.value;
      },
      (error) => Promise.reject(String(error && error.message !== undefined ? error.message : error)),
    );
  }

  // With the module, the app sends this page only the events it listens
  // to: the module hears of an event's first listener and of its last, and
  // of whether all of them take repeats.
  function tellListening(name, on, repeats) {
    if (!native || typeof native.listen !== 'function') return;
    try {
      native.listen(name, on, repeats);
    } catch (e) {
      console.error('[bridge] the app could not be told of a listener for ' + name + ':', e);
    }
  }

  // A listener that passes { reuseUnchanged: true } takes an event whose
  // payload is the one it had last as that same object, not a new copy; an
  // event that all listeners take so can come as a repeat, which the app
  // sends without a message through WebKit and the page hands over without
  // parsing or making anything.
  function takesRepeats(forEvent) {
    return forEvent.copying === 0;
  }

  // The handlers as an array made anew on every change: a hand-over walks
  // the array of its start, whatever its listeners add or remove.
  function renew(forEvent) {
    forEvent.handlers = Array.from(forEvent.entries.values(), (entry) => entry.handler);
  }

  function listen(event, handler, options) {
    const name = String(event);
    const reuse = !!(options && options.reuseUnchanged === true);
    const id = nextListenerId++;
    let forEvent = listeners.get(name);
    const fresh = !forEvent;
    if (fresh) {
      // entries: id -> { handler, reuse }; last: the latest payload handed over
      forEvent = { entries: new Map(), handlers: [], copying: 0, last: null };
      listeners.set(name, forEvent);
    }
    const before = takesRepeats(forEvent);
    forEvent.entries.set(id, { handler, reuse });
    if (!reuse) forEvent.copying++;
    renew(forEvent);
    if (fresh || before !== takesRepeats(forEvent)) tellListening(name, true, takesRepeats(forEvent));
    return Promise.resolve(function unlisten() {
      removeListener(name, id);
    });
  }

  function removeListener(name, id) {
    const forEvent = listeners.get(name);
    const entry = forEvent && forEvent.entries.get(id);
    if (!entry) return;
    const before = takesRepeats(forEvent);
    forEvent.entries.delete(id);
    if (!entry.reuse) forEvent.copying--;
    renew(forEvent);
    if (forEvent.entries.size > 0) {
      if (before !== takesRepeats(forEvent)) tellListening(name, true, takesRepeats(forEvent));
      return;
    }
    listeners.delete(name);
    tellListening(name, false, false);
  }

  function unlisten(event, id) {
    removeListener(String(event), id);
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload }).then(
      () => undefined,
    );
  }

  // Called by the native side for every event sent to this window, with the
  // payload as JSON text.
  function deliver(event, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    let payload;
    try {
      payload = readJson(payloadText);
    } catch (e) {
      console.error('[bridge] the payload of ' + event + ' could not be read:', e);
      return;
    }
    forEvent.last = { text: payloadText, value: payload, event: null };
    const handlers = forEvent.handlers;
    for (let i = 0; i < handlers.length; i++) handOver(handlers[i], event, { event, payload });
  }

  function handOver(handler, event, e) {
    try {
      handler(e);
    } catch (err) {
      console.error('[bridge] listener for ' + event + ' failed:', err);
    }
  }

  // The native side's function for repeats of `event`: each call is the
  // event again, with the payload handed over last, as the same event
  // object each time. Listeners that want a copy of every payload (one came
  // after the app last heard) get one each.
  function repeater(event) {
    const name = String(event);
    return function repeat() {
      const forEvent = listeners.get(name);
      const last = forEvent && forEvent.last;
      if (!last) return;
      const handlers = forEvent.handlers;
      if (takesRepeats(forEvent)) {
        const e = last.event || (last.event = { event: name, payload: last.value });
        for (let i = 0; i < handlers.length; i++) handOver(handlers[i], name, e);
        return;
      }
      for (let i = 0; i < handlers.length; i++) {
        let payload;
        try {
          payload = readJson(last.text);
        } catch (err) {
          return;
        }
        handOver(handlers[i], name, { event: name, payload });
      }
    };
  }

  // ---- channels -------------------------------------------------------------
  // A page callback that a plug-in messages (download progress, a plug-in's
  // listener). channel(handler) makes one; passed inside a command's
  // arguments it travels as {"__channel": id}. Messages arrive as JSON text
  // through _deliverChannel and are parsed here, key order kept. close()
  // drops the handler; later messages are ignored.
  const channels = new Map(); // id -> handler
  // Random start: ids of an earlier load of this page are not reused.
  let nextChannelId = 1 + Math.floor(Math.random() * 0x3fffffff);

  function makeChannel(handler) {
    if (typeof handler !== 'function') throw new TypeError('a channel needs a handler function');
    const id = nextChannelId++;
    channels.set(id, handler);
    const ch = { __channel: id };
    Object.defineProperty(ch, 'id', { value: id, enumerable: false });
    Object.defineProperty(ch, 'close', { value: () => void channels.delete(id), enumerable: false });
    return Object.freeze(ch);
  }

  function deliverChannel(id, text) {
    const handler = channels.get(id);
    if (!handler) return;
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      console.error('[bridge] unreadable message on channel ' + id + ':', e);
      return;
    }
    try {
      handler(message);
    } catch (e) {
      console.error('[bridge] channel ' + id + ' handler failed:', e);
    }
  }
  // ---- end of channels ------------------------------------------------------

  Object.defineProperty(window, '__TALLYFERN__', {
    value: Object.freeze({
      invoke,
      listen,
      unlisten,
      emit,
      _deliver: deliver,
      _repeater: repeater,
      _settle: settle,
      channel: makeChannel,
      _deliverChannel: deliverChannel,
    }),
    writable: false,
    configurable: false,
  });
})();
