// The page side of the bridge, kept as a raw string so the script is part of the
// executable. It runs at document start in the top frame of application pages.
//
// Commands with JSON arguments go to the door script (kCommandDoorScript), which runs in
// a script world of its own in the top frame and hands them to the shell's script message
// handler: one message each way, where a fetch to the scheme takes a load through the web
// engine's network stack and back. The two worlds share only the document, so the call
// and its answer cross as strings in DOM events on it. Commands with raw bytes, and every
// command in a page the door did not come to, go out as fetch POSTs to the application's
// own scheme. Either way the shell takes the calling window from the web view, never from
// the page. Events and channel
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

  // Reads the shell's answer text: the value of {"ok": value}, or a throw of the error.
  function readAnswer(command, text) {
    var answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      throw "The answer to " + command + " could not be read.";
    }
    if (answer && Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
    throw answer ? answer.error : "The answer to " + command + " was empty.";
  }

  function notSent(command) {
    return "The command " + command + " could not be sent.";
  }

  // Hands a command to the door script: an event on the document whose detail is
  // "<id>\n<command as a JSON string>\n<arguments text>", which the door cancels when it
  // takes the call. It answers with an event of its own for the id, whose detail is the
  // shell's answer text, or null when the message could not be sent. Null when no door
  // took the call.
  function sendThroughDoor(command, text) {
    var id = String(nextId++);
    var answerEvent = "__vexa:answer:" + id;
    var settle;
    var answered = new Promise(function (resolve, reject) {
      settle = function (event) {
        document.removeEventListener(answerEvent, settle);
        if (typeof event.detail !== "string") return reject(notSent(command));
        try {
          resolve(readAnswer(command, event.detail));
        } catch (e) {
          reject(e);
        }
      };
    });
    document.addEventListener(answerEvent, settle);
    var call = new CustomEvent("__vexa:invoke", {
      detail: id + "\n" + JSON.stringify(command) + "\n" + text,
      cancelable: true,
    });
    if (document.dispatchEvent(call)) {
      document.removeEventListener(answerEvent, settle);
      return null;
    }
    return answered;
  }

  // Sends one command. `args` is a JSON object, or raw bytes (ArrayBuffer or typed
  // array) with the other arguments given as `options.headers`.
  function invoke(command, args, options) {
    command = String(command);
    var init = { method: "POST", headers: {} };
    if (isBytes(args)) {
      init.body = args;
      init.headers["Content-Type"] = "application/octet-stream";
      var extra = (options && options.headers) || {};
      Object.keys(extra).forEach(function (k) { init.headers[k] = String(extra[k]); });
    } else {
      var text = JSON.stringify(args === undefined ? {} : args);
      // What JSON cannot write (a function) goes as no arguments, as an empty body would.
      if (text === undefined) text = "";
      var answered = sendThroughDoor(command, text);
      if (answered) return answered;
      init.body = text;
      init.headers["Content-Type"] = "application/json";
    }
    return fetch(ORIGIN + "/__invoke/" + encodeURIComponent(command), init).then(
      function (response) {
        return response.text().then(function (text) {
          return readAnswer(command, text);
        });
      },
      function () {
        throw notSent(command);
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

const char* const kCommandWorld = "vexa-commands";
const char* const kCommandHandler = "invoke";

// The door: the one script of the command world, in the top frame only. The handler is
// registered in this world alone, so no frame's own scripts can reach it (a loopback
// preview in a frame included), and a frame of another origin cannot reach this document
// to send the door an event. Frames and the page's own scripts share only the DOM with
// this world, so only strings cross: the call's detail and the answer's.
const char* const kCommandDoorScript = R"__JS__(
(function () {
  "use strict";
  if (window.location.protocol !== "quamor:" || window.location.host !== "app") return;
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var shell = handlers && handlers.invoke;
  if (!shell) return;
  document.addEventListener("__vexa:invoke", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var cut = detail.indexOf("\n");
    var id = cut > 0 ? detail.slice(0, cut) : "";
    if (!/^[0-9]+$/.test(id)) return;
    event.preventDefault();
    var answerEvent = "__vexa:answer:" + id;
    function answer(text) {
      document.dispatchEvent(new CustomEvent(answerEvent, { detail: text }));
    }
    shell.postMessage(detail.slice(cut + 1)).then(
      function (text) { answer(typeof text === "string" ? text : null); },
      function () { answer(null); });
  });
})();
)__JS__";

}  // namespace vexa_workbench::shell
