// Builds the JavaScript side of the native-module bridge: module objects,
// Promises, listeners, views and timers. Runs once before the bundle.
(function (bridge, global) {
  'use strict';
  if (typeof global.globalThis === 'undefined') global.globalThis = global;
  const pending = new Map();
  let nextPromise = 1;
  const listeners = new Map();

  function makeError(code, message) {
    const e = new Error(message);
    e.code = code;
    return e;
  }
  function encodeArgs(list) {
    try {
      return JSON.stringify(Array.prototype.map.call(list, (a) => (a === undefined ? null : a)));
    } catch (e) {
      return null;
    }
  }
  const badArgs = () => makeError('ERR_ARGUMENT_TYPE', 'Argumenty nelze převést na JSON.');
  function promiseCall(encoded, start) {
    return new Promise((resolve, reject) => {
      if (encoded === null) return reject(badArgs());
      const id = nextPromise++;
      pending.set(id, { resolve, reject });
      start(id);
    });
  }
  function addListener(key, fn) {
    if (typeof fn !== 'function') throw makeError('ERR_ARGUMENT_TYPE', 'Posluchač musí být funkce.');
    let set = listeners.get(key);
    if (!set) listeners.set(key, (set = new Set()));
    const entry = { fn };
    set.add(entry);
    return { remove() { set.delete(entry); } };
  }

  const description = JSON.parse(bridge.describe());
  const modules = {};
  for (const m of description.modules) {
    const obj = Object.assign({}, m.constants);
    for (const f of m.functions) {
      if (f.async) {
        obj[f.name] = function () {
          const a = encodeArgs(arguments);
          return promiseCall(a, (id) => bridge.callAsync(m.name, f.name, a, id));
        };
      } else {
        obj[f.name] = function () {
          const a = encodeArgs(arguments);
          if (a === null) throw badArgs();
          const r = JSON.parse(bridge.callSync(m.name, f.name, a));
          if (!r.ok) throw makeError(r.code, r.message);
          return r.value;
        };
      }
    }
    // The module hears when its events gain their first listener and lose their last.
    obj.addListener = (event, fn) => {
      const sub = addListener('m:' + m.name + ':' + event, fn);
      bridge.listenerAdded(m.name);
      let removed = false;
      return {
        remove() {
          if (removed) return;
          removed = true;
          sub.remove();
          bridge.listenerRemoved(m.name);
        },
      };
    };
    modules[m.name] = Object.freeze(obj);
  }

  class NativeViewHandle {
    constructor(type, props) {
      const p = JSON.stringify(props === undefined ? {} : props);
      this.type = type;
      this.id = bridge.createView(String(type), p === undefined ? '{}' : p);
      if (this.id <= 0) throw makeError('ERR_NO_VIEW', 'Neznámý typ pohledu ' + type + '.');
    }
    setProps(props) {
      let p;
      try { p = JSON.stringify(props); } catch (e) { throw badArgs(); }
      bridge.setProps(this.id, p === undefined ? '{}' : p);
    }
    call(fn, ...args) {
      const a = encodeArgs(args);
      return promiseCall(a, (id) => bridge.callView(this.id, String(fn), a, id));
    }
    addListener(event, fn) { return addListener('v:' + this.id + ':' + event, fn); }
    mount() { return promiseCall('[]', (id) => bridge.mountView(this.id, id)); }
    destroy() { bridge.destroyView(this.id); }
  }

  global.__tarnSettle = function (id, ok, json) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    const r = JSON.parse(json);
    if (ok) p.resolve(r.value);
    else p.reject(makeError(r.code, r.message));
  };
  global.__tarnEmit = function (key, json) {
    const set = listeners.get(key);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(json);
    for (const e of Array.from(set)) {
      if (!set.has(e)) continue;
      try { e.fn(payload); } catch (err) { bridge.log('error', 'Posluchač události selhal: ' + err); }
    }
  };

  const timers = new Map();
  let nextTimer = 1;
  global.setTimeout = function (fn, ms) {
    const id = nextTimer++;
    timers.set(id, fn);
    bridge.startTimer(id, Math.max(0, Number(ms) || 0));
    return id;
  };
  global.clearTimeout = function (id) {
    if (timers.delete(id)) bridge.stopTimer(id);
  };
  global.__tarnTimer = function (id) {
    const fn = timers.get(id);
    timers.delete(id);
    if (typeof fn === 'function') fn();
  };

  global.Tarn = Object.freeze({
    modules,
    requireModule(name) {
      const m = modules[name];
      if (!m) throw makeError('ERR_NO_MODULE', 'Neznámý modul ' + name + '.');
      return m;
    },
    createView(type, props) { return new NativeViewHandle(type, props); },
    log(...parts) { bridge.log('info', parts.map(String).join(' ')); },
    error(...parts) { bridge.log('error', parts.map(String).join(' ')); },
  });
})(__tarnBridge, this);
