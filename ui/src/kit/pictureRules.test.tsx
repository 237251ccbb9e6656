// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Avatar, Picture, PictureRulesProvider, PhotoViewer, VideoPoster, hiddenAvatarText, mediaBlur, noPictureSwitches, ruleMode, type PictureRule, type PictureSwitches } from "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Switch = keyof PictureSwitches;
const on = (...names: Switch[]): PictureSwitches => ({ ...noPictureSwitches, ...Object.fromEntries(names.map((n) => [n, true])) });

describe("the media-content rules, by the kind of picture", () => {
  // Each row: the switches that are on, then what a person's picture anywhere, a grid
  // card, received chat media, album media, Now media and an own picture come out as.
  const table: [string, Switch[], Record<PictureRule, string>][] = [
    ["nothing on", [], { app: "show", grid: "show", chat: "show", album: "show", now: "show", off: "show" }],
    ["Safe for Work", ["hideProfilePictures"], { app: "hide", grid: "hide", chat: "blur", album: "blur", now: "blur", off: "show" }],
    [
      "Safe for Work beats every blur switch",
      ["hideProfilePictures", "blurProfilePictures", "blurGridProfilePictures", "blurIncomingMedia"],
      { app: "hide", grid: "hide", chat: "blur", album: "blur", now: "blur", off: "show" },
    ],
    ["blur everywhere", ["blurProfilePictures"], { app: "blur", grid: "blur", chat: "show", album: "show", now: "show", off: "show" }],
    ["grid blur only: cards blurred, chat avatars not", ["blurGridProfilePictures"], { app: "show", grid: "blur", chat: "show", album: "show", now: "show", off: "show" }],
    ["chat media", ["blurIncomingMedia"], { app: "show", grid: "show", chat: "blur", album: "show", now: "show", off: "show" }],
    ["album media", ["blurAlbumMedia"], { app: "show", grid: "show", chat: "show", album: "blur", now: "show", off: "show" }],
    ["Now media", ["blurRightNowMedia"], { app: "show", grid: "show", chat: "show", album: "show", now: "blur", off: "show" }],
  ];
  it.each(table)("%s", (_, switches, expected) => {
    const got = Object.fromEntries((Object.keys(expected) as PictureRule[]).map((rule) => [rule, ruleMode(on(...switches), rule)]));
    expect(got).toEqual(expected);
  });

  it("media blur flags follow Safe for Work or their own switch", () => {
    expect(mediaBlur(on("blurAlbumMedia"))).toEqual({ chat: false, album: true, now: false });
    expect(mediaBlur(on("hideProfilePictures"))).toEqual({ chat: true, album: true, now: true });
  });

  it.each([
    ["alex", "AL"],
    ["  é", "É"],
    ["", ""],
    [null, ""],
  ])("a hidden avatar of %j reads %j", (name, text) => {
    expect(hiddenAvatarText(name)).toBe(text);
  });
});

describe("the kit's pictures under the rules", () => {
  let host: HTMLDivElement | null = null;
  afterEach(() => {
    host?.remove();
    host = null;
    document.body.innerHTML = "";
  });
  async function draw(switches: PictureSwitches, node: ReactNode) {
    host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<PictureRulesProvider switches={switches}>{node}</PictureRulesProvider>));
    return document.body;
  }

  it("with the grid blur alone, a grid picture is blurred and an avatar beside it is not", async () => {
    const page = await draw(
      on("blurGridProfilePictures"),
      <>
        <Picture rule="grid" src="card.jpg" alt="" data-testid="card" />
        <Avatar name="Sam" src="sam.jpg" />
      </>,
    );
    expect(page.querySelector('[data-testid="card"]')?.className).toContain("k-blurred");
    // Radix draws the avatar's image once it has loaded; its root says what the rule is.
    expect(page.querySelector(".k-avatar")?.getAttribute("data-picture")).toBeNull();
    expect(page.querySelector(".k-blurred.k-avatar-image")).toBeNull();
  });

  it("in Safe for Work mode a person's picture is not drawn, media are blurred and own ones left alone", async () => {
    const page = await draw(
      on("hideProfilePictures"),
      <>
        <Picture rule="app" name="robin" src="robin.jpg" alt="Robin" />
        <Avatar name="Kim Lee" src="kim.jpg" />
        <Picture rule="chat" src="got.jpg" alt="" data-testid="chat" />
        <Picture rule="off" src="mine.jpg" alt="" data-testid="mine" />
        <VideoPoster poster="poster.jpg" video="clip.mp4" rule="album" />
      </>,
    );
    expect([...page.querySelectorAll("img")].map((i) => i.getAttribute("src"))).not.toContain("robin.jpg");
    expect(page.querySelector('[data-picture="hidden"][aria-label="Robin"]')?.textContent).toBe("RO");
    expect(page.querySelector(".k-avatar")?.getAttribute("data-picture")).toBe("hidden");
    expect(page.querySelector(".k-avatar")?.textContent).toBe("KI");
    expect(page.querySelector('[data-testid="chat"]')?.className).toContain("k-blurred");
    expect(page.querySelector('[data-testid="mine"]')?.className ?? "").not.toContain("k-blurred");
    expect(page.querySelector(".k-video-poster img")?.className).toContain("k-blurred");
  });

  it("the viewer takes each picture's own rule before its own", async () => {
    const pictures = [
      { key: "a", src: "mine.jpg", alt: "mine", rule: "off" as const },
      { key: "b", src: "theirs.jpg", alt: "theirs" },
    ];
    const labels = { previous: "Previous", next: "Next", position: "" };
    const page = await draw(
      on("blurIncomingMedia"),
      <PhotoViewer title="t" pictures={pictures} index={0} onIndexChange={() => {}} onClose={() => {}} labels={labels} rule="chat" />,
    );
    expect(page.querySelector(".k-viewer-picture")?.getAttribute("data-picture")).toBe("show");
    host?.remove();
    document.body.innerHTML = "";
    const second = await draw(
      on("blurIncomingMedia"),
      <PhotoViewer title="t" pictures={pictures} index={1} onIndexChange={() => {}} onClose={() => {}} labels={labels} rule="chat" />,
    );
    expect(second.querySelector(".k-viewer-picture")?.className).toContain("k-blurred");
  });
});
