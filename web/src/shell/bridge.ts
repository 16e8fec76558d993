// The one way the page reaches native code. Everything else takes these functions by injection.

export type UnlistenFn = () => void;
export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T = unknown>(event: string, handler: (event: ShellEvent<T>) => void) => Promise<UnlistenFn>;

interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<UnlistenFn>;
}

function native(): NativeBridge | undefined {
  return (globalThis as unknown as { __MURVO__?: NativeBridge }).__MURVO__;
}

/** True inside the desktop shell (the native bridge was injected). */
export function isShellRuntime(): boolean {
  return native() !== undefined;
}

export const invoke: Invoke = async <T>(cmd: string, args?: Record<string, unknown>) => {
  const bridge = native();
  if (!bridge) throw "Murvo desktop shell is not available";
  return (await bridge.invoke(cmd, args ?? {})) as T;
};

export const listen: Listen = async <T>(event: string, handler: (event: ShellEvent<T>) => void) => {
  const bridge = native();
  if (!bridge) return () => {};
  return bridge.listen(event, handler as (event: ShellEvent<unknown>) => void);
};
