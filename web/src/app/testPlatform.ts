// A main-window platform for tests: an in-memory keychain behind the native commands, memory
// storages and the real fetch and timers.
import type { Invoke, Listen } from "../shell/bridge";
import type { NativeCommandName } from "../shell/commands";
import { MemoryStorage } from "../testing/memoryStorage";
import { defaultPlatform, type AppPlatform } from "../runtime/platform";

export interface TestPlatform extends AppPlatform {
  keychain: { token: string };
  commands: Array<[string, Record<string, unknown> | undefined]>;
  reloads: number;
}

/** A privacy decision already made, so that the privacy dialog stays closed unless a test asks for it. */
export const decidedConsent = JSON.stringify({ usageAnalyticsOptedIn: false, crashReportsOptedIn: false, decidedAt: "2026-01-01T00:00:00.000Z", policyVersion: 1 });

export function testPlatform(
  options: { token?: string; settings?: Record<string, unknown>; session?: Record<string, string>; consentUndecided?: boolean } = {},
): TestPlatform {
  const keychain = { token: options.token ?? "" };
  const commands: TestPlatform["commands"] = [];
  const invoke: Invoke = async (cmd, args) => {
    commands.push([cmd, args]);
    // a misspelt command name here would not compile
    switch (cmd as NativeCommandName) {
      case "murvo_secure_session_load":
        return keychain.token;
      case "murvo_secure_session_save":
        keychain.token = String(args?.token ?? "");
        return null;
      case "murvo_secure_session_clear":
        keychain.token = "";
        return null;
      case "plugin:app|version":
        return "0.5.1-beta";
      default:
        return null;
    }
  };
  const listen: Listen = async () => () => {};
  const localStorage = new MemoryStorage({
    ...(options.settings ? { "murvo.desktop.settings.v1": JSON.stringify(options.settings) } : {}),
    ...(options.consentUndecided ? {} : { "murvo.desktop.consent.v1": decidedConsent }),
  });
  const platform: TestPlatform = {
    ...defaultPlatform(),
    // tests talk to this machine only
    fetchImpl: (input, init) =>
      /^http:\/\/127\.0\.0\.1[:/]/.test(input) ? globalThis.fetch(input, init) : Promise.reject(new TypeError(`refused off-machine request to ${input}`)),
    inShell: true,
    invoke,
    listen,
    localStorage,
    sessionStorage: new MemoryStorage(options.session ?? {}),
    keychain,
    commands,
    reloads: 0,
    reload: () => {
      platform.reloads += 1;
    },
  };
  return platform;
}
