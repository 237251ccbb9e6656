// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { recordingService, type RecordedRequest } from "../../net/recordingService";
import { PreferencesProvider } from "../../prefs/PreferencesProvider";
import { makeSpotsApi } from "./api";
import { SpotSheet } from "./SpotSheet";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const holder = vi.hoisted(() => ({ api: null as unknown }));
vi.mock("../useDomainApi", () => ({ useDomainApi: () => holder.api }));

// One metre north along a meridian, in degrees.
const metre = 1 / ((6_371_008.8 * Math.PI) / 180);
const here = { lat: 52.5, lon: 13.4 };

function detail(spot: Record<string, unknown>) {
  return {
    spot: { id: 9, name: "Clearing", lat: here.lat, lon: here.lon, status: "approved", ...spot },
    checkIn: null,
    arrival: null,
    activity: [],
    rules: { checkInRadiusMeters: 300, voteRadiusMeters: 2000, arrivalMaxMinutes: 30 },
  };
}

let root: Root | null = null;
afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  document.body.innerHTML = "";
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

async function open(answer: (request: RecordedRequest) => unknown) {
  const { deps, requests } = recordingService((r) => ({ status: 200, body: answer(r) }));
  holder.api = makeSpotsApi(deps);
  const container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root!.render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <PreferencesProvider>
          <SpotSheet spotId="9" profileId="1" geohash="u33dc0" here={here} incognito={false} onClose={() => {}} onChanged={() => {}} />
        </PreferencesProvider>
      </QueryClientProvider>,
    ),
  );
  await settle();
  return requests;
}

// Without the page's texts a control is named by its catalogue key.
const button = (name: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === name) as HTMLButtonElement | undefined;
const click = async (name: string) => {
  await act(async () => button(name)!.click());
  await settle();
};

describe("a spot's sheet", () => {
  it("takes a vote back with null when the same choice is voted again", async () => {
    let myVote: string | null = null;
    const requests = await open((r) => {
      if (r.method === "PUT") myVote = (r.body as { vote: string | null }).vote;
      return r.method === "PUT" ? { id: 9, name: "Clearing", lat: here.lat, lon: here.lon, status: "pending", myVote } : detail({ status: "pending", myVote });
    });
    await click("cruising.it_exists");
    expect(button("cruising.it_exists")!.getAttribute("aria-pressed")).toBe("true");
    await click("cruising.it_exists");
    expect(requests.filter((r) => r.method === "PUT").map((r) => r.body)).toEqual([
      { vote: "confirm", geohash: "u33dc0" },
      { vote: null, geohash: "u33dc0" },
    ]);
  });

  it.each([
    [300, false],
    [301, true],
  ])("a spot %i m away: check-in disabled %s, arrivals offered only when out of range", async (m, disabled) => {
    await open(() => detail({ lat: here.lat + m * metre }));
    expect(button("cruising.check_in_here")!.disabled).toBe(disabled);
    expect(document.body.textContent?.includes("cruising.youre_too_far_away_you_can")).toBe(disabled);
    expect(button("cruising.im_on_my_way") !== undefined).toBe(disabled);
  });

  it("checks in with the note's blanks collapsed", async () => {
    const requests = await open((r) => (r.method === "PUT" ? { checkIn: { spotId: 9 } } : detail({})));
    const note = document.querySelector("input:not([type=file])") as HTMLInputElement;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(note, "  by the   oak ");
      note.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click("cruising.check_in_here");
    expect(requests.find((r) => r.method === "PUT")?.body).toEqual({ spotId: "9", geohash: "u33dc0", anonymous: false, note: "by the oak" });
  });
});
