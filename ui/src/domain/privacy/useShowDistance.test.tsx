// @vitest-environment jsdom
import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { profileKeys, profileQueries } from "../profiles/api";
import { useShowDistance } from "./useShowDistance";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Held<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function held<T>(): Held<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Profile = Record<string, unknown>;
const profile = (showDistance: boolean): Profile => ({ id: 1, visibility: { showDistance } });

// A service whose every answer the test hands over itself, in the order it chooses.
function heldService() {
  const reads: Held<Profile>[] = [];
  const writes: Held<Profile>[] = [];
  const api = {
    getOwnProfile: () => {
      reads.push(held());
      return reads.at(-1)!.promise;
    },
    patchOwnProfile: () => {
      writes.push(held());
      return writes.at(-1)!.promise;
    },
  };
  return { api, reads, writes };
}

function Distance({ api }: { api: ReturnType<typeof heldService>["api"] }) {
  const own = useQuery(profileQueries.own(api));
  const distance = useShowDistance(api, own.data, () => {});
  if (distance.checked === undefined) return null;
  return <button role="switch" aria-checked={distance.checked} onClick={() => distance.set(!distance.checked)} />;
}

let root: Root | null = null;
afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  document.body.innerHTML = "";
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
const shown = () => document.querySelector('[role="switch"]')?.getAttribute("aria-checked");

async function start() {
  const service = heldService();
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root!.render(
      <QueryClientProvider client={client}>
        <Distance api={service.api} />
      </QueryClientProvider>,
    ),
  );
  service.reads[0].resolve(profile(true));
  await settle();
  expect(shown()).toBe("true");
  return { ...service, client };
}

describe("the show-my-distance switch", () => {
  // Another screen reloads the own profile while the change is on its way; the service
  // answers that reload from before the change was saved.
  it.each([
    { outcome: "saved", save: (w: Held<Profile>) => w.resolve(profile(false)), after: false, finally: "false" },
    { outcome: "refused", save: (w: Held<Profile>) => w.reject(new Error("refused")), after: true, finally: "true" },
  ])("keeps the chosen value through an older reload, and reads the profile again once the change is $outcome", async (c) => {
    const { reads, writes, client } = await start();
    await act(async () => (document.querySelector('[role="switch"]') as HTMLButtonElement).click());
    await settle();
    expect(shown()).toBe("false");
    expect(writes).toHaveLength(1);

    void client.invalidateQueries({ queryKey: profileKeys.own() });
    await settle();
    expect(reads).toHaveLength(2);
    reads[1].resolve(profile(true));
    await settle();
    expect(shown()).toBe("false");

    c.save(writes[0]);
    await settle();
    expect(reads).toHaveLength(3);
    reads[2].resolve(profile(c.after));
    await settle();
    expect(shown()).toBe(c.finally);
  });
});
