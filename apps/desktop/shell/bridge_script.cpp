// The page side of the bridge, kept as a raw string so the script is part of the
// executable. It runs at document start in the top frame of application pages.
//
// Commands go out as fetch POSTs to the application's own scheme; the shell takes
// the calling window from the web view, never from the page. Events and channel
// messages come in batches through window.__vexa_deliver(batchJson, wait): a JSON text
// of [kind, name, payload] entries in the order the backend sent them, a plain string
// that this script parses, so nothing the backend sends is ever turned into script
// source. The page hands the batches out in the order they came; window.__vexa_settled()
// tells the shell when listeners it waits for have settled.
#include "apps/desktop/shell/bridge_script.hpp"

namespace vexa_workbench::shell {

const char* const kBridgeScript = R"__JS__(
(function () {
  "use strict";
  if (window.__vexa) return;
  if (window.location.protocol !== "quamor:" || window.location.host !== "app") return;
  if (window.top !== window) return;

  var ORIGIN = "quamor://app";
  var CHANNEL_PREFIX = "__CHANNEL__:";
  var nextId = 1;
  var listeners = new Map(); // event name -> Map(id, callback)
  var channels = new Map();  // channel id -> channel

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // Sends one command. `args` is a JSON object, or raw bytes (ArrayBuffer or typed
  // array) with the other arguments given as `options.headers`.
  function invoke(command, args, options) {
    var init = { method: "POST", headers: {} };
    if (isBytes(args)) {
      init.body = args;
      init.headers["Content-Type"] = "application/octet-stream";
      var extra = (options && options.headers) || {};
      Object.keys(extra).forEach(function (k) { init.headers[k] = String(extra[k]); });
    } else {
      init.body = JSON.stringify(args === undefined ? {} : args);
      init.headers["Content-Type"] = "application/json";
    }
    return fetch(ORIGIN + "/__invoke/" + encodeURIComponent(command), init).then(
      function (response) {
        return response.text().then(function (text) {
          var answer;
          try {
            answer = JSON.parse(text);
          } catch (e) {
            throw "The answer to " + command + " could not be read.";
          }
          if (answer && Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
          throw answer ? answer.error : "The answer to " + command + " was empty.";
        });
      },
      function () {
        throw "The command " + command + " could not be sent.";
      });
  }

  function listen(event, callback) {
    var id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    return function unlisten() {
      var set = listeners.get(event);
      if (set) {
        set.delete(id);
        if (set.size === 0) listeners.delete(event);
      }
    };
  }

  function once(event, callback) {
    var unlisten = listen(event, function (e) {
      unlisten();
      return callback(e);
    });
    return unlisten;
  }

  // A channel carries many messages from one long command back to this page.
  // In arguments it is written as "__CHANNEL__:<id>".
  function channel(onmessage) {
    var id = String(nextId++);
    var ch = {
      id: id,
      onmessage: onmessage || function () {},
      toJSON: function () { return CHANNEL_PREFIX + id; },
      close: function () { channels.delete(id); },
    };
    channels.set(id, ch);
    return ch;
  }

  // Hands one entry to its listeners or its channel. Answers the listeners' promises (a
  // terminal pane answers one until its emulator has taken the output).
  function deliverOne(kind, name, payload, waits) {
    if (kind === "event") {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set.entries()).forEach(function (entry) {
        try {
          var answer = entry[1]({ event: name, id: entry[0], payload: payload });
          if (answer && typeof answer.then === "function") {
            waits.push(Promise.resolve(answer).catch(function (e) { console.error(e); }));
          }
        } catch (e) {
          console.error(e);
        }
      });
    } else if (kind === "channel") {
      var ch = channels.get(name);
      if (ch) {
        try {
          ch.onmessage(payload);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  // How long one task hands out entries. A batch may hold thousands (an agent's long reply
  // as one line per word); past this the rest waits for the next frame, so the page draws
  // while it takes a burst.
  var SLICE_MS = 8;
  // A hidden window draws no frames, and its entries must still be handed out.
  var FRAME_WAIT_MS = 100;
  function afterFrame(run) {
    var started = false;
    var go = function () {
      if (started) return;
      started = true;
      clearTimeout(timer);
      setTimeout(run, 0);
    };
    var timer = setTimeout(go, FRAME_WAIT_MS);
    requestAnimationFrame(go);
  }

  // Entries handed out one by one, across batches: a batch that comes while an earlier one
  // is still being handed out waits behind it.
  var handout = [];
  var handing = false;
  var sliceStart = 0;

  // Settles of entries the shell waits for: the names settled and not yet told, and the
  // calls of `settled` waiting to tell them, oldest first.
  var settledNames = [];
  var settleCalls = [];
  function tellSettled() {
    if (!settledNames.length || !settleCalls.length) return;
    var names = settledNames;
    settledNames = [];
    settleCalls.shift()(JSON.stringify(names));
  }

  function handOut() {
    if (!handout.length) {
      handing = false;
      return;
    }
    if (performance.now() - sliceStart >= SLICE_MS) {
      afterFrame(function () {
        sliceStart = performance.now();
        handOut();
      });
      return;
    }
    var next = handout.shift();
    var entry = next.entry;
    var batch = next.batch;
    if (Array.isArray(entry) && entry.length === 3) {
      var waits = [];
      deliverOne(entry[0], entry[1], entry[2], waits);
      var name = batch.names.get(next.index);
      if (name !== undefined) {
        batch.names.delete(next.index);
        var told = function () {
          if (batch.open) {
            batch.settled.push(name);
          } else {
            settledNames.push(name);
            tellSettled();
          }
        };
        if (waits.length) {
          Promise.all(waits).then(told);
        } else {
          batch.settled.push(name);
        }
      }
    }
    if (--batch.left === 0) {
      // The answer waits a microtask more, so that promises settled at once are told in it.
      Promise.resolve().then(function () {
        batch.open = false;
        batch.done(batch.settled.length ? JSON.stringify(batch.settled) : null);
      });
    }
    Promise.resolve().then(handOut);
  }

  // Takes a batch: a JSON text of entries, handed out in order after those of earlier
  // batches, each entry in a microtask of its own so that what one entry's listeners queue
  // runs before the next entry, as when each came on its own. `wait` names the entries
  // whose settling the shell waits for: a JSON text of [entry index, name] pairs, or "".
  // Settles once every entry was handed out, with the names of those whose listeners have
  // already settled (a JSON text), or null; the rest are told by `settled`.
  function deliver(batchJson, wait) {
    var entries;
    try {
      entries = JSON.parse(batchJson);
    } catch (e) {
      return null;
    }
    if (!Array.isArray(entries)) return null;
    var names = new Map();
    if (wait) {
      try {
        JSON.parse(wait).forEach(function (pair) {
          names.set(pair[0], pair[1]);
        });
      } catch (e) {
        names.clear();
      }
    }
    return new Promise(function (done) {
      var batch = { left: entries.length, names: names, settled: [], open: true, done: done };
      if (!entries.length) return done(null);
      entries.forEach(function (entry, index) {
        handout.push({ entry: entry, index: index, batch: batch });
      });
      if (!handing) {
        handing = true;
        sliceStart = performance.now();
        handOut();
      }
    });
  }

  // Settles as soon as entries the shell waits for have settled since the last call told
  // them: a JSON text of their names. The shell keeps a call or two of this waiting while
  // it waits for entries, so each is told when its listeners settle.
  function settled() {
    return new Promise(function (tell) {
      settleCalls.push(tell);
      tellSettled();
    });
  }

  var api = Object.freeze({
    origin: ORIGIN,
    // The label of this window, set by the shell before this script runs.
    label: typeof window.__vexa_label === "string" ? window.__vexa_label : null,
    invoke: invoke,
    listen: listen,
    once: once,
    channel: channel,
    emit: function (event, payload) {
      return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (label, event, payload) {
      return invoke("plugin:event|emit_to", {
        target: label, event: event, payload: payload === undefined ? null : payload,
      });
    },
  });
  Object.defineProperty(window, "__vexa", { value: api, writable: false, configurable: false });
  Object.defineProperty(window, "__vexa_deliver", {
    value: deliver, writable: false, configurable: false,
  });
  Object.defineProperty(window, "__vexa_settled", {
    value: settled, writable: false, configurable: false,
  });
})();
)__JS__";

}  // namespace vexa_workbench::shell
