// Builds the JavaScript side of the native-module bridge: module objects,
// Promises, listeners, views and timers. Runs once before the bundle.
(function (bridge, global) {
  'use strict';

  const pending = new Map();
  let nextPromise = 1;
  const listeners = new Map();

  function makeError(code, message, name) {
    const e = new Error(message);
    e.code = code;
    if (typeof name === 'string' && name !== '') e.name = name;
    return e;
  }
  // An error as the log shows it: the message, then where it came from.
  function describeError(err) {
    if (err && typeof err === 'object' && typeof err.stack === 'string' && err.stack !== '')
      return String(err) + '\n' + err.stack;
    return String(err);
  }
  // A mistake of the bundle: logged as the host's development warning and thrown.
  function mistake(code, message) {
    bridge.log('error', message);
    return makeError(code, message);
  }
  // Starts a native call that settles the returned Promise; a call the
  // bridge refuses at once (its arguments) rejects it.
  function promiseCall(start) {
    return new Promise((resolve, reject) => {
      const id = nextPromise++;
      pending.set(id, { resolve, reject });
      try {
        start(id);
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }
  function addListener(key, fn) {
    if (typeof fn !== 'function') throw makeError('ERR_ARGUMENT_TYPE', 'Posluchač musí být funkce.');
    let list = listeners.get(key);
    if (!list) listeners.set(key, (list = []));
    const entry = { fn, removed: false };
    list.push(entry);
    return {
      remove() {
        if (entry.removed) return;
        entry.removed = true;
        const now = listeners.get(key);
        const i = now ? now.indexOf(entry) : -1;
        if (i >= 0) now.splice(i, 1);
        if (now && now.length === 0) listeners.delete(key);
      },
    };
  }

  const description = bridge.describe();
  const modules = {};
  for (const m of description.modules) {
    const obj = Object.assign({}, m.constants);
    // Worked out by the native side when first read, then kept.
    for (const c of m.lazyConstants || []) {
      let known = false;
      let value;
      Object.defineProperty(obj, c, {
        enumerable: true,
        get() {
          if (!known) {
            value = bridge.constant(m.name, c);
            known = true;
          }
          return value;
        },
      });
    }
    for (const f of m.functions) {
      if (f.async) {
        obj[f.name] = function (...args) {
          return promiseCall((id) => bridge.callAsync(m.name, f.name, args, id));
        };
      } else {
        obj[f.name] = function (...args) {
          return bridge.callSync(m.name, f.name, args);
        };
      }
    }
    // The module hears when its events gain their first listener and lose their last.
    obj.addListener = (event, fn) => {
      if (!m.events.includes(event))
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
  const viewTypes = new Map();
  for (const m of description.modules) {
    for (const v of m.views) {
      if (!viewTypes.has(v.name)) viewTypes.set(v.name, v);
      viewTypes.set(m.name + '.' + v.name, v);
    }
  }
  const pointerEvents = ['onPointerDown', 'onPointerMove', 'onPointerUp', 'onPointerCancel', 'onPointerEnter',
    'onPointerLeave'];

  class NativeViewHandle {
    constructor(type, props) {
      this.type = String(type);
      this.id = bridge.createView(this.type, props);
      this.parent = null;
      this._children = [];
      this.destroyed = false;
    }
    setProps(props) { bridge.setProps(this.id, this.type, props); }
    call(fn, ...args) {
      return promiseCall((id) => bridge.callView(this.id, String(fn), args, id));
    }
    addListener(event, fn) {
      const type = viewTypes.get(this.type);
      if (!type.events.includes(event) && !pointerEvents.includes(event))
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
    mount() { return promiseCall((id) => bridge.mountView(this.id, id)); }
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

  // The native side settles with the value itself, or with the module error.
  global.__tarnSettle = function (id, ok, result) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(result);
    else p.reject(result);
  };
  global.__tarnEmit = function (key, payload) {
    const list = listeners.get(key);
    if (!list || list.length === 0) return;
    for (const e of list.slice()) {
      if (e.removed) continue;
      try { e.fn(payload); } catch (err) { bridge.log('error', 'Posluchač události selhal: ' + describeError(err)); }
    }
  };

  // Timers: one id space for timeouts, intervals and immediates, as in browsers.
  const timers = new Map();
  let nextTimer = 1;
  function startTimer(fn, ms, repeat, args) {
    if (typeof fn !== 'function') throw new TypeError('Časovač potřebuje funkci.');
    const id = nextTimer++;
    timers.set(id, { fn, args, repeat });
    bridge.startTimer(id, Math.max(0, Number(ms) || 0), repeat);
    return id;
  }
  function stopTimer(id) {
    if (!timers.delete(Number(id))) return;
    bridge.stopTimer(Number(id));
  }
  global.setTimeout = (fn, ms, ...args) => startTimer(fn, ms, false, args);
  global.setInterval = (fn, ms, ...args) => startTimer(fn, ms, true, args);
  global.setImmediate = (fn, ...args) => startTimer(fn, 0, false, args);
  global.clearTimeout = stopTimer;
  global.clearInterval = stopTimer;
  global.clearImmediate = stopTimer;
  global.__tarnTimer = function (id) {
    const t = timers.get(id);
    if (!t) return;
    if (!t.repeat) timers.delete(id);
    t.fn.apply(undefined, t.args);
  };
  global.queueMicrotask = function (fn) {
    if (typeof fn !== 'function') throw new TypeError('queueMicrotask potřebuje funkci.');
    Promise.resolve().then(() => fn()).catch((err) => bridge.log('error', 'Mikroúloha selhala: ' + describeError(err)));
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
      try { f.fn(timestamp); } catch (err) { bridge.log('error', 'Snímek animace selhal: ' + describeError(err)); }
    }
  };

  // The console writes to the host's log.
  const write = (level) => (...parts) => bridge.log(level, parts.map((p) => (p instanceof Error ? describeError(p) : String(p))).join(' '));
  global.console = Object.freeze({
    log: write('info'), info: write('info'), debug: write('debug'), warn: write('warn'), error: write('error'),
  });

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
})(__tarnBridge, globalThis);
