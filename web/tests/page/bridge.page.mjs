// The harness itself against the built page: the served policy, the fake bridge's rules
// (grants per window, the command table, events) and the network the policy allows.
import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
import { fail } from "./lib/bridge.mjs";
import { test } from "./lib/harness.mjs";

const invokeIn = (page, cmd, args) =>
  page.evaluate(
    ([c, a]) =>
      window.__MURVO__.invoke(c, a).then(
        (ok) => ({ ok }),
        (err) => ({ err }),
      ),
    [cmd, args],
  );

test("the page is served with the product policy and loads without a violation", async ({ open, server }) => {
  const { page } = await open("/");
  const response = await page.request.get(server.url + "/");
  const policy = response.headers()["content-security-policy"];
  assert.equal(policy, server.policyFor("/"));
  assert.match(policy, /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; style-src 'self' 'unsafe-inline'; /);
  assert.match(policy, /connect-src 'self' ipc: http:\/\/ipc\.localhost https:\/\/\S+ http:\/\/127\.0\.0\.1:\* ws:\/\/127\.0\.0\.1:\*/);
  // an unknown path answers the index page with its policy, as the asset scheme does
  const history = await page.request.get(server.url + "/history");
  assert.equal(history.headers()["content-security-policy"], policy);
  assert.match(await history.text(), /<div id="root"><\/div>/);
  await page.waitForSelector("main");
});

test("grants are applied per window", async ({ open }) => {
  for (const [path, window, allowed] of [
    ["/", "main", true],
    ["/?view=preview", "preview", false],
    ["/?view=recording-indicator", "recording-indicator", false],
  ]) {
    const { page, bridge } = await open(path);
    for (const cmd of ["plugin:clipboard-manager|write_text", "plugin:global-shortcut|register"]) {
      const answer = await invokeIn(page, cmd, { text: "x" });
      assert.deepEqual(answer, allowed ? { ok: null } : { err: `Command ${cmd} not allowed by ACL` }, `${cmd} in ${window}`);
    }
    assert.deepEqual(await invokeIn(page, "plugin:app|version", {}), { ok: "0.5.1-beta" });
    assert.deepEqual(await invokeIn(page, "plugin:window|not_a_command", {}), {
      err: "Command plugin:window|not_a_command not allowed by ACL",
    });
    // application commands are not gated
    assert.deepEqual(await invokeIn(page, "murvo_hide_preview_window", {}), { ok: null });
    assert.equal(bridge.calls.at(-1).window, window);
  }
});

test("calls are logged, answered from the script, and refused like the dispatcher refuses them", async ({ open }) => {
  const { page, bridge } = await open("/", {
    handlers: {
      murvo_secure_session_load: "tok-123",
      get_desktop_integration_state: (args) => ({ globalHotkey: { configuredHotkey: args.configuredHotkey } }),
      paste_into_active_window: fail("no window had the focus before Murvo"),
    },
  });
  // the main window is a lazy chunk: its own start-up calls come first
  await page.waitForSelector(".app-layout");
  for (const cmd of ["get_desktop_integration_state", "murvo_set_tray_recording", "plugin:app|version", "murvo_secure_session_load", "register_global_hotkey"])
    await bridge.waitForCall(cmd);
  // the page's own calls (an update check, a later hotkey set-up) may come in between: the log
  // holds ours in the order made, among whatever else the page asked
  const from = bridge.calls.length;
  const ours = [
    ["murvo_secure_session_load", {}],
    ["get_desktop_integration_state", { configuredHotkey: "Ctrl+K" }],
    ["paste_into_active_window", { text: "hi" }],
    ["register_global_hotkey", { accelerator: 7 }],
    ["murvo_set_tray_recording", {}],
    ["no_such_command", {}],
  ];
  assert.deepEqual(await invokeIn(page, ...ours[0]), { ok: "tok-123" });
  assert.deepEqual(await invokeIn(page, ...ours[1]), {
    ok: { globalHotkey: { configuredHotkey: "Ctrl+K" } },
  });
  assert.deepEqual(await invokeIn(page, ...ours[2]), {
    err: "no window had the focus before Murvo",
  });
  assert.deepEqual(await invokeIn(page, ...ours[3]), {
    err: "invalid args `accelerator` for command `register_global_hotkey`: invalid type: integer `7`, expected a string",
  });
  assert.deepEqual(await invokeIn(page, ...ours[4]), {
    err: "invalid args `recording` for command `murvo_set_tray_recording`: command murvo_set_tray_recording missing required key recording",
  });
  assert.deepEqual(await invokeIn(page, ...ours[5]), { err: "command no_such_command not found" });
  const isOurs = (c) => ours.some(([cmd, args]) => c.cmd === cmd && isDeepStrictEqual(c.args, args));
  const logged = bridge.calls.slice(from).filter(isOurs).map((c) => [c.cmd, c.args]);
  assert.deepEqual(logged, ours);
});

test("events reach the page's listeners until they unlisten", async ({ open }) => {
  const { page, bridge } = await open("/?view=recording-indicator");
  // an event of the test's own: the indicator page listens to its phases itself
  await page.evaluate(async () => {
    window.__seen = [];
    window.__unlisten = await window.__MURVO__.listen("murvo:probe", (e) => window.__seen.push([e.event, e.payload]));
  });
  assert.equal(bridge.isListening("murvo:probe"), true);
  await bridge.emit("murvo:probe", "recording");
  await bridge.emit("murvo:other", "ignored");
  await page.evaluate(() => window.__unlisten());
  await bridge.waitForCall("plugin:event|unlisten");
  assert.equal(bridge.isListening("murvo:probe"), false);
  await bridge.emit("murvo:probe", "done");
  assert.deepEqual(await page.evaluate(() => window.__seen), [["murvo:probe", "recording"]]);
});

test("without the bridge the page runs as in a plain browser", async ({ open }) => {
  const { page } = await open("/", { bridge: false });
  assert.equal(await page.evaluate(() => "__MURVO__" in window), false);
  await page.waitForSelector("main");
});

test("the policy admits the backend on 127.0.0.1 and blocks other hosts", async ({ open, fakeBackend, allowViolation }) => {
  const backend = await fakeBackend();
  allowViolation(new RegExp(`localhost:${backend.port}/ready`));
  const { page } = await open("/");
  const fetchStatus = (url) =>
    page.evaluate((u) => fetch(u).then((r) => r.status, (e) => `blocked: ${e.name}`), url);
  assert.equal(await fetchStatus(`${backend.url}/ready`), 200);
  // same server by another name: refused by connect-src before any request is made
  const viaName = await fetchStatus(`http://localhost:${backend.port}/ready`);
  assert.match(String(viaName), /^blocked/);
  const log = backend.control("log").requests.map((r) => r.path);
  assert.deepEqual(log, ["/ready"]);
});
