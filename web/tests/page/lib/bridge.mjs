// A fake of the shell's injected bridge: the page sees window.__MURVO__ {invoke, listen} exactly
// as the document-start script of the real shell defines it, while every call lands here, in
// the test: it is logged, checked against the window's grants and the command table, and
// answered by the test's own handlers. Events are delivered the way the shell delivers them.
import { appCommands, argumentError } from "./commands.mjs";
import { shellConf, windowGrants } from "./policy.mjs";

const BINDING = "__murvoFakeInvoke";

// Runs in the page at document start, before any page script.
function pageSide(binding) {
  if (window.__MURVO__) return;
  const handlers = new Map();
  const invoke = async (cmd, args) => {
    let reply;
    try {
      // the real bridge sends JSON to native code; a round trip keeps the same shape
      const payload = JSON.parse(JSON.stringify(args ?? {}));
      reply = await window[binding](String(cmd), payload);
    } catch (e) {
      throw String((e && e.message) || e);
    }
    if (reply && Object.prototype.hasOwnProperty.call(reply, "err")) throw reply.err;
    return reply ? reply.ok : null;
  };
  const listen = async (event, handler) => {
    const id = await invoke("plugin:event|listen", { event, handler: 0 });
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Map()));
    set.set(id, handler);
    return () => {
      set.delete(id);
      invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    };
  };
  const deliver = (event, payloadJson) => {
    const set = handlers.get(event);
    if (!set) return;
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      return;
    }
    for (const [id, fn] of [...set]) {
      try {
        fn({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, "__MURVO__", { value: Object.freeze({ invoke, listen }), writable: false, configurable: false });
  const listening = (event) => (handlers.get(event)?.size ?? 0) > 0;
  Object.defineProperty(window, "__MURVO_BRIDGE__", { value: Object.freeze({ deliver, listening }), writable: false, configurable: false });
}

/** A handler that rejects the call with the given text, as native code does. */
export const fail = (text) => () => {
  throw String(text);
};

/** A promise with its settle functions, to hold a reply until the test lets it go. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function windowLabelOf(url) {
  try {
    const view = new URL(url).searchParams.get("view");
    return view === "preview" || view === "recording-indicator" ? view : "main";
  } catch {
    return "main";
  }
}

/**
 * Installs the fake bridge into a page. `handlers` maps a command name to a value (the answer),
 * a function (args, call) returning the answer or a promise of it, or `fail(text)`.
 * Unscripted application commands answer null; unknown names and bad arguments are refused as
 * the native dispatcher refuses them; "plugin:" commands need the window's grant.
 */
export async function installFakeBridge(page, { handlers = {}, window: label } = {}) {
  const calls = [];
  const listeners = new Map(); // event -> Set(id)
  const waiters = [];
  let nextListenerId = 1;
  const table = new Map(Object.entries(handlers));

  const windowOf = (frame) => label ?? windowLabelOf(frame.url());

  const builtins = {
    "plugin:event|listen": (args) => {
      const id = nextListenerId++;
      if (!listeners.has(args.event)) listeners.set(args.event, new Set());
      listeners.get(args.event).add(id);
      return id;
    },
    "plugin:event|unlisten": (args) => {
      listeners.get(args.event)?.delete(args.eventId);
      return null;
    },
    "plugin:event|emit": async (args) => {
      await controller.emit(args.event, args.payload ?? null);
      return null;
    },
    "plugin:event|emit_to": async (args) => {
      await controller.emit(args.event, args.payload ?? null);
      return null;
    },
    "plugin:app|version": () => shellConf.version,
    "plugin:app|name": () => shellConf.productName,
    "plugin:app|identifier": () => shellConf.identifier,
  };

  async function answer(source, cmd, args) {
    const window = windowOf(source.frame);
    const call = { cmd, args, window };
    calls.push(call);
    for (const w of [...waiters]) if (w.match(call)) w.done(call);
    if (cmd.startsWith("plugin:")) {
      if (!(windowGrants[window] ?? []).includes(cmd)) return { err: `Command ${cmd} not allowed by ACL` };
    } else {
      const refused = argumentError(cmd, args);
      if (refused !== null) return { err: refused };
    }
    const handler = table.has(cmd) ? table.get(cmd) : builtins[cmd];
    try {
      const value = typeof handler === "function" ? await handler(args, call) : handler;
      return { ok: value === undefined ? null : value };
    } catch (e) {
      return { err: typeof e === "string" ? e : String(e?.message ?? e) };
    }
  }

  await page.exposeBinding(BINDING, (source, cmd, args) => answer(source, cmd, args));
  await page.addInitScript(pageSide, BINDING);

  const controller = {
    /** Every invoke in order: {cmd, args, window}. */
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    /** Sets or replaces the handler of a command. */
    handle(cmd, handler) {
      table.set(cmd, handler);
    },
    /** Resolves with the first call (already made or still to come) that matches. */
    waitForCall(cmd, predicate = () => true) {
      const match = (c) => c.cmd === cmd && predicate(c.args);
      const seen = calls.find(match);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve) => {
        const w = { match, done: (c) => (waiters.splice(waiters.indexOf(w), 1), resolve(c)) };
        waiters.push(w);
      });
    },
    /** Whether the page listens to an event right now. */
    isListening: (event) => (listeners.get(event)?.size ?? 0) > 0,
    async waitForListener(event) {
      if (!controller.isListening(event)) await controller.waitForCall("plugin:event|listen", (a) => a.event === event);
      // the page holds the handler only once the listen call's answer is back
      await page.waitForFunction((e) => window.__MURVO_BRIDGE__?.listening(e), event);
    },
    /** Emits an event to the page's listeners, as the shell does. */
    async emit(event, payload) {
      await page.evaluate(([e, p]) => window.__MURVO_BRIDGE__?.deliver(e, p), [event, JSON.stringify(payload)]);
    },
  };
  return controller;
}

export { appCommands };
