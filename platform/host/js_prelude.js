// Builds the JavaScript side of the native-module bridge: module objects,
// Promises, listeners, views and timers. Runs once before the bundle.
(function (bridge, global) {
  'use strict';
  if (typeof global.globalThis === 'undefined') global.globalThis = global;

  // ES2019 built-ins the engine lacks (bundles are compiled to ES2016 syntax).
  function define(target, name, value) {
    if (typeof target[name] === 'undefined')
      Object.defineProperty(target, name, { value, writable: true, configurable: true, enumerable: false });
  }
  define(Promise.prototype, 'finally', function (onFinally) {
    if (typeof onFinally !== 'function') return this.then(onFinally, onFinally);
    const C = this.constructor || Promise;
    return this.then(
      (value) => C.resolve(onFinally()).then(() => value),
      (reason) => C.resolve(onFinally()).then(() => { throw reason; }));
  });
  function flatInto(out, list, depth) {
    for (let i = 0; i < list.length; i++) {
      if (!(i in list)) continue;
      const item = list[i];
      if (depth > 0 && Array.isArray(item)) flatInto(out, item, depth - 1);
      else out.push(item);
    }
    return out;
  }
  define(Array.prototype, 'flat', function (depth) {
    const d = depth === undefined ? 1 : Math.floor(Number(depth)) || 0;
    return flatInto([], Object(this), d);
  });
  define(Array.prototype, 'flatMap', function (fn, thisArg) {
    if (typeof fn !== 'function') throw new TypeError('flatMap: callback is not a function');
    return flatInto([], Array.prototype.map.call(Object(this), fn, thisArg), 1);
  });
  define(Object, 'fromEntries', function (entries) {
    if (entries === null || entries === undefined) throw new TypeError('Object.fromEntries: entries are required');
    const out = {};
    for (const entry of entries) {
      if (Object(entry) !== entry) throw new TypeError('Object.fromEntries: an entry is not an object');
      out[entry[0]] = entry[1];
    }
    return out;
  });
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
  // A mistake of the bundle: logged as the host's development warning and thrown.
  function mistake(code, message) {
    bridge.log('error', message);
    return makeError(code, message);
  }
  function has(list, name) { return list.indexOf(name) >= 0; }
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
      if (!has(m.events, event))
        throw mistake('ERR_NO_EVENT', 'Modul ' + m.name + ' nemá událost ' + event + '.');
      const sub = addListener('m:' + m.name + ':' + event, fn);
      bridge.listenerAdded(m.name, event);
      let removed = false;
      return {
        remove() {
          if (removed) return;
          removed = true;
          sub.remove();
          bridge.listenerRemoved(m.name, event);
        },
      };
    };
    modules[m.name] = Object.freeze(obj);
  }

  // Views by type, for their events; the host's pointer events reach every view.
  const viewTypes = Object.create(null);
  for (const m of description.modules) for (const v of m.views) viewTypes['v' + v.name] = v;
  const pointerEvents = ['onPointerDown', 'onPointerMove', 'onPointerUp', 'onPointerCancel', 'onPointerEnter',
    'onPointerLeave'];

  function encodeProps(props) {
    let p;
    try { p = JSON.stringify(props === undefined ? {} : props); } catch (e) { throw badArgs(); }
    return p === undefined ? '{}' : p;
  }
  function checkProps(type, encoded) {
    const refusal = bridge.checkProps(type, encoded);
    if (refusal) {
      const r = JSON.parse(refusal);
      throw makeError(r.code, r.message);
    }
  }

  class NativeViewHandle {
    constructor(type, props) {
      const p = encodeProps(props);
      this.type = String(type);
      checkProps(this.type, p);
      this.id = bridge.createView(this.type, p);
      if (this.id === 0) throw tooLarge();
      if (this.id < 0) throw makeError('ERR_NO_VIEW', 'Neznámý typ pohledu ' + type + '.');
      this.parent = null;
      this._children = [];
      this.destroyed = false;
    }
    setProps(props) {
      const p = encodeProps(props);
      checkProps(this.type, p);
      if (!bridge.setProps(this.id, p)) throw tooLarge();
    }
    call(fn, ...args) {
      const a = encodeArgs(args);
      return promiseCall(a, (id) => bridge.callView(this.id, String(fn), a, id));
    }
    addListener(event, fn) {
      const type = viewTypes['v' + this.type];
      if (!has(type.events, event) && !has(pointerEvents, event))
        throw mistake('ERR_NO_EVENT', 'Pohled ' + this.type + ' nemá událost ' + event + '.');
      return addListener('v:' + this.id + ':' + event, fn);
    }
    get children() { return this._children.slice(); }
    // Moves `child` here at `index` (the end when left out); it leaves its old parent.
    insertChild(child, index) {
      if (!(child instanceof NativeViewHandle) || child.destroyed || this.destroyed)
        throw mistake('ERR_CHILD', 'Vkládaný pohled neexistuje.');
      for (let v = this; v; v = v.parent)
        if (v === child) throw mistake('ERR_CHILD', 'Pohled nelze vložit do sebe ani do svého potomka.');
      const siblings = this._children.filter((c) => c !== child);
      const at = index === undefined ? siblings.length : index;
      if (typeof at !== 'number' || !Number.isInteger(at) || at < 0 || at > siblings.length)
        throw mistake('ERR_CHILD_INDEX', 'Pozice ' + at + ' je mimo 0…' + siblings.length + '.');
      if (child.parent && child.parent !== this) child.parent._children = child.parent._children.filter((c) => c !== child);
      siblings.splice(at, 0, child);
      this._children = siblings;
      child.parent = this;
      bridge.insertChild(this.id, child.id, at);
    }
    appendChild(child) { this.insertChild(child); }
    removeChild(child) {
      if (!(child instanceof NativeViewHandle) || child.parent !== this)
        throw mistake('ERR_CHILD', 'Pohled není potomkem tohoto pohledu.');
      this._children = this._children.filter((c) => c !== child);
      child.parent = null;
      bridge.removeChild(this.id, child.id);
    }
    mount() { return promiseCall('[]', (id) => bridge.mountView(this.id, id)); }
    destroy() {
      if (this.destroyed) return;
      this.destroyed = true;
      if (this.parent) this.parent._children = this.parent._children.filter((c) => c !== this);
      this.parent = null;
      for (const c of this._children) c.parent = null;
      this._children = [];
      bridge.destroyView(this.id);
    }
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

  // Timers: one id space for timeouts, intervals and immediates, as in browsers.
  const timers = Object.create(null);
  let nextTimer = 1;
  function startTimer(fn, ms, repeat, args) {
    if (typeof fn !== 'function') throw new TypeError('Časovač potřebuje funkci.');
    const id = nextTimer++;
    timers['t' + id] = { fn, args, repeat };
    bridge.startTimer(id, Math.max(0, Number(ms) || 0), repeat);
    return id;
  }
  function stopTimer(id) {
    const key = 't' + id;
    if (!(key in timers)) return;
    delete timers[key];
    bridge.stopTimer(Number(id));
  }
  global.setTimeout = (fn, ms, ...args) => startTimer(fn, ms, false, args);
  global.setInterval = (fn, ms, ...args) => startTimer(fn, ms, true, args);
  global.setImmediate = (fn, ...args) => startTimer(fn, 0, false, args);
  global.clearTimeout = stopTimer;
  global.clearInterval = stopTimer;
  global.clearImmediate = stopTimer;
  global.__tarnTimer = function (id) {
    const key = 't' + id;
    const t = timers[key];
    if (!t) return;
    if (!t.repeat) delete timers[key];
    t.fn.apply(undefined, t.args);
  };
  global.queueMicrotask = function (fn) {
    if (typeof fn !== 'function') throw new TypeError('queueMicrotask potřebuje funkci.');
    Promise.resolve().then(() => fn()).catch((err) => bridge.log('error', 'Mikroúloha selhala: ' + err));
  };

  // Animation frames: the callbacks asked for before a frame run at it, in order.
  let frameQueue = [];
  let nextFrame = 1;
  global.requestAnimationFrame = function (fn) {
    if (typeof fn !== 'function') throw new TypeError('requestAnimationFrame potřebuje funkci.');
    const id = nextFrame++;
    frameQueue.push({ id, fn });
    if (frameQueue.length === 1) bridge.requestFrame();
    return id;
  };
  global.cancelAnimationFrame = function (id) {
    for (const f of frameQueue) if (f.id === id) f.fn = null;
  };
  global.__tarnFrame = function (timestamp) {
    const run = frameQueue;
    frameQueue = [];
    for (const f of run) {
      if (!f.fn) continue;
      try { f.fn(timestamp); } catch (err) { bridge.log('error', 'Snímek animace selhal: ' + err); }
    }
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
