#pragma once
// Injected at document start into pages of our scheme: the page's only way to reach native code.
// Replies come back through the script-message reply; events arrive as function arguments.
namespace platform::linux_backend {
inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__MURVO__) return;
  const handlers = new Map();
  const invoke = async (cmd, args) => {
    let reply;
    try {
      reply = await window.webkit.messageHandlers.murvo.postMessage({ cmd: String(cmd), args: args ?? {} });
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
    try { payload = JSON.parse(payloadJson); } catch { return; }
    for (const [id, fn] of [...set]) {
      try { fn({ event, id, payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__MURVO__", { value: Object.freeze({ invoke, listen }), writable: false, configurable: false });
  Object.defineProperty(window, "__MURVO_BRIDGE__", { value: Object.freeze({ deliver }), writable: false, configurable: false });
})();)JS";
}  // namespace platform::linux_backend
