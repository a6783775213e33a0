// Builds the JavaScript side of the native-module bridge: module objects,
// Promises, listeners, views and timers. Runs once before the bundle.
(function (bridge, global) {
  'use strict';
  if (typeof global.globalThis === 'undefined') global.globalThis = global;
  // No Map or Set here: Qt 6.4's engine overruns its heap when one holding
  // 8 or 16 entries loses one. Tables are prototype-less objects keyed by
  // prefixed strings (never array indices), listener lists plain arrays.
  const pending = Object.create(null);
  let nextPromise = 1;
  const listeners = Object.create(null);

  function makeError(code, message, name) {
    const e = new Error(message);
    e.code = code;
    if (typeof name === 'string' && name !== '') e.name = name;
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
  const tooLarge = () => makeError('ERR_ARGUMENTS', 'Vlastnosti pohledu jsou příliš velké.');
  function promiseCall(encoded, start) {
    return new Promise((resolve, reject) => {
      if (encoded === null) return reject(badArgs());
      const id = nextPromise++;
      pending['p' + id] = { resolve, reject };
      start(id);
    });
  }
  function addListener(key, fn) {
    if (typeof fn !== 'function') throw makeError('ERR_ARGUMENT_TYPE', 'Posluchač musí být funkce.');
    const list = listeners[key] || (listeners[key] = []);
    const entry = { fn, removed: false };
    list.push(entry);
    return {
      remove() {
        if (entry.removed) return;
        entry.removed = true;
        const now = listeners[key];
        const i = now ? now.indexOf(entry) : -1;
        if (i >= 0) now.splice(i, 1);
        if (now && now.length === 0) delete listeners[key];
      },
    };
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
          if (!r.ok) throw makeError(r.code, r.message, r.name);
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
      if (this.id === 0) throw tooLarge();
      if (this.id < 0) throw makeError('ERR_NO_VIEW', 'Neznámý typ pohledu ' + type + '.');
    }
    setProps(props) {
      let p;
      try { p = JSON.stringify(props); } catch (e) { throw badArgs(); }
      if (!bridge.setProps(this.id, p === undefined ? '{}' : p)) throw tooLarge();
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
    const p = pending['p' + id];
    if (!p) return;
    delete pending['p' + id];
    const r = JSON.parse(json);
    if (ok) p.resolve(r.value);
    else p.reject(makeError(r.code, r.message, r.name));
  };
  global.__tarnEmit = function (key, json) {
    const list = listeners[key];
    if (!list || list.length === 0) return;
    const payload = JSON.parse(json);
    for (const e of list.slice()) {
      if (e.removed) continue;
      try { e.fn(payload); } catch (err) { bridge.log('error', 'Posluchač události selhal: ' + err); }
    }
  };

  const timers = Object.create(null);
  let nextTimer = 1;
  global.setTimeout = function (fn, ms) {
    const id = nextTimer++;
    timers['t' + id] = fn;
    bridge.startTimer(id, Math.max(0, Number(ms) || 0));
    return id;
  };
  global.clearTimeout = function (id) {
    const key = 't' + id;
    if (!(key in timers)) return;
    delete timers[key];
    bridge.stopTimer(Number(id));
  };
  global.__tarnTimer = function (id) {
    const key = 't' + id;
    const fn = timers[key];
    delete timers[key];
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
