import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { buildRoot } from "./app";

// The notification tests' fake desktop notification server (tests/notifications/) as a
// process with a private session bus of its own: start it before the app and hand the
// app `env`, so the app's notifications reach it and its clicks reach the app.

export interface ShownNotification {
  id: number;
  summary: string;
  body: string;
}

export interface FakeDesktop {
  env: Record<string, string>;
  notifications(): Promise<ShownNotification[]>;
  closed(): Promise<number[]>;
  // What the desktop sends when the user clicks the toast.
  click(id: number): Promise<void>;
  stop(): Promise<void>;
}

export async function startFakeDesktop(): Promise<FakeDesktop> {
  const child = spawn(join(buildRoot(), "tests/notifications/qarvo_fake_notifications"), [], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const orphaned = () => child.kill("SIGKILL");
  process.once("exit", orphaned);
  child.once("exit", () => process.off("exit", orphaned));
  const waiting = new Map<number, (answer: Record<string, unknown>) => void>();
  let nextId = 1;
  const lines = createInterface({ input: child.stdout! });
  const address = await new Promise<string>((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the fake notification server ended (${code})`)));
    lines.on("line", (line) => {
      const msg = JSON.parse(line) as Record<string, unknown>;
      if (typeof msg.address === "string") resolve(msg.address);
      else if (typeof msg.ack === "number") {
        waiting.get(msg.ack)?.(msg);
        waiting.delete(msg.ack);
      }
    });
  });
  const send = (command: Record<string, unknown>) =>
    new Promise<Record<string, unknown>>((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      child.stdin!.write(`${JSON.stringify({ id, ...command })}\n`);
    });
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    notifications: async () => (await send({ cmd: "notifications" })).notifications as ShownNotification[],
    closed: async () => (await send({ cmd: "closed" })).closed as number[],
    click: async (id) => void (await send({ cmd: "click", notification: id })),
    async stop() {
      child.stdin?.end();
      if (child.exitCode === null) await new Promise((r) => child.once("exit", r));
    },
  };
}
