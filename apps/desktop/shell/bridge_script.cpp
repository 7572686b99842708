// The page side of the bridge, kept as a raw string so the script is part of the
// executable. It runs at document start in the top frame of application pages.
//
// Commands go out as fetch POSTs to the application's own scheme; the shell takes
// the calling window from the web view, never from the page. Events and channel
// messages come in through window.__vexa_dispatch(kind, name, payloadJson), whose
// arguments are plain strings that this script parses: nothing the backend sends
// is ever turned into script source.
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

  function dispatch(kind, name, payloadJson) {
    var payload = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch (e) {
      return;
    }
    if (kind === "event") {
      var set = listeners.get(name);
      if (!set) return null;
      // A listener may answer with a promise (a terminal pane does, until its emulator has
      // taken the output); the shell waits for them all before it calls the event handled.
      var waits = [];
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
      return waits.length ? Promise.all(waits).then(function () { return null; }) : null;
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
  Object.defineProperty(window, "__vexa_dispatch", {
    value: dispatch, writable: false, configurable: false,
  });
})();
)__JS__";

}  // namespace vexa_workbench::shell
