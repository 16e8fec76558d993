// A real HTTP server on 127.0.0.1 for client tests: scripted replies per "METHOD /path" and a log.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface LoggedRequest {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
  body: string;
}

export interface Reply {
  status?: number;
  body?: unknown;
  raw?: string;
  /** never answer (the client's time limit or abort must end the call) */
  hang?: boolean;
  /** answer only once this has settled, so that a test sees the client while it waits */
  after?: Promise<unknown>;
}

export interface TestServer {
  url: string;
  log: LoggedRequest[];
  reply(route: string, reply: Reply | ((req: LoggedRequest) => Reply)): void;
  close(): Promise<void>;
}

export async function startTestServer(): Promise<TestServer> {
  const routes = new Map<string, Reply | ((req: LoggedRequest) => Reply)>();
  const log: LoggedRequest[] = [];
  const server: Server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      const entry: LoggedRequest = { method: req.method ?? "", path: req.url ?? "", headers: req.headers, body };
      log.push(entry);
      const route = routes.get(`${entry.method} ${entry.path.split("?")[0]}`);
      const reply = typeof route === "function" ? route(entry) : route;
      if (!reply) {
        res.writeHead(404, { "Content-Type": "application/json" }).end('{"detail":"not_found"}');
        return;
      }
      if (reply.hang) return;
      const send = () => {
        res.writeHead(reply.status ?? 200, { "Content-Type": "application/json" });
        res.end(reply.raw ?? JSON.stringify(reply.body ?? {}));
      };
      if (reply.after) void reply.after.then(send, send);
      else send();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    log,
    reply: (route, reply) => routes.set(route, reply),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
