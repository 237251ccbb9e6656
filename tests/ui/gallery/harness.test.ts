import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { decode } from "@msgpack/msgpack";
import { openApp, type RunningApp } from "../support/app";
import { appUrl, passOnboarding, signIn } from "../support/user";
import { accounts } from "../support/world";
import { focusFaults, layoutFaults, mirrorFaults, overflowFaults } from "./capture";

// The harness the full-stack suites stand on: a restart keeps the per-user base (the
// session the app stored), and the world's switches reach the running app.

let running: RunningApp;

beforeAll(async () => {
  running = await openApp("signed-out", { pointer: "mouse" });
  await passOnboarding(running.page);
});

afterAll(async () => {
  await running?.close();
});

const authState = (r: RunningApp) =>
  r.page.evaluate(() =>
    (window as unknown as { __QARVO_SHELL__: { invoke(cmd: string, args: unknown): Promise<unknown> } }).__QARVO_SHELL__.invoke(
      "auth_state",
      {},
    ),
  );

describe("the full-stack harness", () => {
  it("restarts the app on the same base, signed in as before, and switches the world under it", async () => {
    await signIn(running.page, accounts.sam);
    const base = running.app.base;
    await running.restart();
    expect(running.app.base).toBe(base);
    expect(String(await authState(running))).toBe(accounts.sam.profileId);

    // A refusal switched on for the next call reaches the page through the native request.
    await running.service.control({ op: "fail", method: "GET", path: "/api/v1/me", status: 503, code: "maintenance", times: 1 });
    const answers = await running.page.evaluate(async () => {
      const shell = (window as unknown as { __QARVO_SHELL__: { invoke(cmd: string, args: unknown): Promise<unknown> } }).__QARVO_SHELL__;
      const bytes = (raw: unknown) => Array.from(raw instanceof ArrayBuffer ? new Uint8Array(raw) : (raw as Uint8Array));
      return [bytes(await shell.invoke("request", { method: "GET", path: "/api/v1/me" })), bytes(await shell.invoke("request", { method: "GET", path: "/api/v1/me" }))];
    });
    const [refused, answered] = answers.map((a) => decode(Uint8Array.from(a)) as { status: number; body: Uint8Array });
    expect(refused.status).toBe(503);
    expect(JSON.parse(new TextDecoder().decode(refused.body))).toMatchObject({ code: "maintenance" });
    expect(answered.status).toBe(200);
    expect(JSON.parse(new TextDecoder().decode(answered.body))).toMatchObject({ email: accounts.sam.email });
    await running.service.control({ op: "clear" });
    await expect(running.service.control({ op: "registration", mode: "sometimes" } as never)).rejects.toThrow(/unknown mode/);
    await running.page.goto(appUrl("/"));
    await running.page.locator(".main-layout").waitFor();
  });

  it("finds the texts that do not fit, and passes those that ellipsize, scroll or are hidden on purpose", async () => {
    const { page } = running;
    await page.evaluate(() => {
      const plant = document.createElement("div");
      plant.id = "plant";
      plant.style.cssText = "position: fixed; top: 0; left: 0; z-index: 9999; background: white";
      plant.innerHTML = `
        <div id="plant-wide" style="width: 40px; white-space: nowrap; overflow: hidden">Datenschutzeinstellungen</div>
        <div id="plant-ellipsis" style="width: 40px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis">Datenschutzeinstellungen</div>
        <div id="plant-clip" style="width: 40px; overflow: hidden"><span id="plant-cut" style="display: inline-block; white-space: nowrap">Kontoeinstellungen</span></div>
        <div id="plant-scroll" style="width: 40px; overflow-x: auto; white-space: nowrap">Unterhaltungen</div>
        <div id="plant-sr" style="position: absolute; width: 1px; height: 1px; overflow: hidden">Nur für Bildschirmleser</div>
        <div id="plant-fits" style="width: 400px">Passt</div>`;
      document.body.append(plant);
    });
    try {
      const found = (await overflowFaults(page)).filter((f) => f.includes("#plant"));
      expect(found.map((f) => /#plant-\w+/.exec(f)?.[0])).toEqual(["#plant-wide", "#plant-cut"]);
      expect(found[1]).toMatch(/cut off by div#plant-clip/);
    } finally {
      await page.evaluate(() => document.getElementById("plant")?.remove());
    }
  });

  it("finds what reaches past the window's side, a scrolling box inside another and a broken picture", async () => {
    const { page } = running;
    await page.evaluate(async () => {
      const plant = document.createElement("div");
      plant.id = "plant";
      plant.style.cssText = "position: absolute; top: 0; left: 0; z-index: 9999; width: 100%; background: white";
      plant.innerHTML = `
        <div id="plant-past" style="margin-left: 50vw; width: 60vw; height: 10px"></div>
        <div id="plant-held" style="overflow-x: auto; width: 100px"><div style="width: 200vw; height: 10px"></div></div>
        <div id="plant-parked" style="position: absolute; left: -500px; width: 100px; height: 10px"></div>
        <div id="plant-outer" style="height: 60px; overflow-y: auto">
          <div id="plant-inner" style="height: 200px; overflow-y: auto"><div style="height: 400px"></div></div>
        </div>
        <div id="plant-one" style="height: 60px; overflow-y: auto"><div style="height: 200px"></div></div>
        <img id="plant-broken" src="/no-such-picture.png" width="40" height="40" alt="">`;
      document.body.append(plant);
      const img = document.getElementById("plant-broken") as HTMLImageElement;
      await new Promise((r) => (img.complete ? r(null) : img.addEventListener("error", r, { once: true })));
    });
    try {
      // The planted elements' own faults, whatever the screen under them shows.
      const found = (await layoutFaults(page)).filter((f) => /^\w+#plant-/.test(f));
      expect(found.map((f) => /#plant-\w+/.exec(f)?.[0]).sort()).toEqual(["#plant-broken", "#plant-outer", "#plant-past"]);
      expect(found.find((f) => f.includes("#plant-outer"))).toMatch(/div#plant-inner/);
    } finally {
      await page.evaluate(() => document.getElementById("plant")?.remove());
    }
  });

  it("finds the stops in the tab order that show no focus, and passes a ring drawn by the box around a field", async () => {
    const { page } = running;
    await page.evaluate(() => {
      const plant = document.createElement("div");
      plant.id = "plant";
      plant.innerHTML = `
        <style>
          #plant button:focus { outline: none; }
          #plant .ringed:focus { box-shadow: 0 0 0 2px blue; }
          #plant .outlined:focus { outline: 2px solid blue; }
          #plant .box:focus-within { box-shadow: 0 0 0 2px blue; }
          #plant .box input:focus { outline: none; }
        </style>
        <button class="bare">Bare</button>
        <button class="ringed">Ringed</button>
        <button class="outlined">Outlined</button>
        <span class="box"><input aria-label="Boxed"></span>`;
      document.body.prepend(plant);
    });
    try {
      expect(await focusFaults(page, 4)).toEqual(['unseen focus on button.bare "Bare"']);
    } finally {
      await page.evaluate(() => document.getElementById("plant")?.remove());
    }
  });

  it("finds the landmarks that stay put when the page turns right to left, and the arrows not turned round", async () => {
    const { page } = running;
    await page.evaluate(() => {
      document.documentElement.dir = "rtl";
      const plant = document.createElement("div");
      plant.id = "plant";
      plant.innerHTML = `
        <aside id="plant-logical" aria-label="logical" style="position: fixed; top: 0; inset-inline-start: 0; width: 50px; height: 50px"></aside>
        <aside id="plant-physical" aria-label="physical" style="position: fixed; top: 0; left: 0; width: 50px; height: 50px"></aside>
        <aside id="plant-centred" aria-label="centred" style="position: fixed; top: 60px; left: calc(50% - 25px); width: 50px; height: 50px"></aside>
        <button aria-label="turned"><svg class="k-icon-directional" width="10" height="10"></svg></button>`;
      document.body.append(plant);
    });
    try {
      const found = (await mirrorFaults(page)).filter((f) => f.includes('"physical"') || f.includes('"logical"') || f.includes('"centred"') || f.includes('"turned"'));
      expect(found).toEqual([expect.stringMatching(/^aside "physical" is not mirrored/)]);
      await page.evaluate(() => {
        document.documentElement.dir = "ltr";
      });
      expect(await mirrorFaults(page)).toEqual(['the page is not right to left (dir="ltr")']);
    } finally {
      await page.evaluate(() => {
        document.getElementById("plant")?.remove();
        document.documentElement.dir = "ltr";
      });
    }
  });
});
