// The one way the page reaches native code. Everything else takes these functions by injection.

export type UnlistenFn = () => void;
export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}
/** The shell's raw command call; callers reach it through the typed table in ./commands. */
export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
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

export const invoke: Invoke = async (cmd, args) => {
  const bridge = native();
  if (!bridge) throw "Murvo desktop shell is not available";
  return bridge.invoke(cmd, args ?? {});
};

export const listen: Listen = async <T>(event: string, handler: (event: ShellEvent<T>) => void) => {
  const bridge = native();
  if (!bridge) return () => {};
  return bridge.listen(event, handler as (event: ShellEvent<unknown>) => void);
};
