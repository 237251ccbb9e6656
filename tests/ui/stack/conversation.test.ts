import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The open conversation through the shipped app against the fake service's chat world:
// sending over the websocket and falling back to REST only when the socket gave no
// answer, replies, reactions, edits inside and after the service's window, unsending,
// the per-chat read-receipt switch, and the scripted peer acting and typing back.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const sam = "1001:1002";
const pane = () => page.locator("section.thread-pane");
const bubble = (text: string | RegExp) => pane().locator(".thread-message", { hasText: text });
const composer = () => pane().getByRole("textbox", { name: "Message" });

interface Send {
  via: string;
  clientId: string | null;
  type?: string;
  replyTo?: string | null;
}
interface Read {
  conversationId: string;
  messageId: string;
  receipt: boolean;
}

async function state() {
  const ack = await running.service.control({ op: "chat-state" });
  return ack as unknown as { sends: Send[]; reads: Read[]; receipts: Record<string, boolean | null> };
}

async function openConversation(name: string) {
  await page.getByRole("listitem", { name, exact: true }).locator(".chat-row-main").click();
  await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 15_000 }).toBe(name);
}

async function send(text: string) {
  await composer().fill(text);
  await pane().getByRole("button", { name: "Send", exact: true }).click();
}

async function messageAction(target: Locator, action: string) {
  await target.hover();
  await target.getByRole("button", { name: "Message actions" }).click();
  await page.getByRole("menuitem", { name: action, exact: true }).click();
}

// Only the rows in view are drawn: older ones need the list scrolled up to them. A reader's
// scroll begins with their input (here a wheel event), which ends the opening's hold on
// the newest messages.
async function scrollThread(to: "top" | "bottom") {
  await pane()
    .locator(".thread-list")
    .evaluate((el, where) => {
      el.dispatchEvent(new WheelEvent("wheel"));
      el.scrollTop = where === "top" ? 0 : el.scrollHeight;
    }, to);
  await framesDrawn();
}

// The list hears of a new scroll position at the next frame and draws its rows for it then.
function framesDrawn(): Promise<unknown> {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Walks the thread down from its top, half a view at a time, until the text is drawn.
async function seenInThread(text: string): Promise<boolean> {
  await scrollThread("top");
  for (;;) {
    if ((await bubble(text).count()) > 0) return true;
    const atEnd = await pane()
      .locator(".thread-list")
      .evaluate((el) => {
        el.dispatchEvent(new WheelEvent("wheel"));
        el.scrollTop += el.clientHeight / 2;
        return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      });
    await framesDrawn();
    if (atEnd) return (await bubble(text).count()) > 0;
  }
}

const messageIdOf = async (target: Locator) => (await target.getAttribute("data-message")) ?? "";

describe("the conversation pane", () => {
  it("opens beside the list with every kind of message and sends over the socket", async () => {
    await page.locator('[data-nav="inbox"]').click();
    await waitForScreen(page, "/chat");
    await expect.poll(() => page.getByRole("status").filter({ hasText: "Connected" }).count(), { timeout: 20_000 }).toBe(1);
    await openConversation("Sam");
    await expect.poll(() => bubble("See you at the lake?").count(), { timeout: 15_000 }).toBe(1);
    // The pane fits under the screen's header: its composer is in the window, unscrolled.
    const composerBottom = await composer().evaluate((el) => el.getBoundingClientRect().bottom);
    expect(composerBottom).toBeLessThanOrEqual(await page.evaluate(() => window.innerHeight));
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
    // It reaches down to the window's foot, less the screen's margin: this screen shows no
    // navigation bar, and keeps no room for the one the inbox showed.
    const paneGap = await pane().evaluate((el) => window.innerHeight - el.getBoundingClientRect().bottom);
    expect(paneGap).toBeLessThan(40);
    for (const shown of ["Hi Alex!", "Sent a location", "Sent a voice message", "Shared a profile", "Click to view", "Video call · 1:05", "Expired"])
      await expect.poll(() => seenInThread(shown), { message: shown }).toBe(true);
    await scrollThread("bottom");

    await send("Hello Sam");
    await expect.poll(() => bubble("Got it: Hello Sam").count(), { timeout: 15_000 }).toBe(1);
    expect(await bubble(/^Hello Sam/).count()).toBe(1);
    const sent = (await state()).sends.at(-1);
    expect(sent).toMatchObject({ via: "ws", type: "Text" });
    expect(sent?.clientId).toMatch(/^local-\d+-\d+$/);
    expect(await composer().inputValue()).toBe("");
  });

  it("sends one REST POST with the same client id after a socket time-out, and none after a refusal", async () => {
    await running.service.control({ op: "chat-socket-sends", mode: "hold" });
    const postsBefore = running.service.requests.filter((r) => r.startsWith("POST") && r.includes("/messages")).length;
    await send("Slow one");
    await expect.poll(() => bubble("Slow one").getAttribute("data-state")).toBe("pending");
    expect(await bubble("Slow one").getByText("Sending...").count()).toBe(1);
    await expect.poll(() => bubble("Got it: Slow one").count(), { timeout: 25_000 }).toBe(1);
    await expect.poll(() => bubble(/^Slow one/).getAttribute("data-state")).toBeNull();
    const slow = (await state()).sends.filter((s) => s.via !== "ws");
    const held = slow.find((s) => s.via === "ws-held");
    expect(held?.clientId).toBeTruthy();
    expect(slow.filter((s) => s.clientId === held?.clientId).map((s) => s.via)).toEqual(["ws-held", "rest"]);
    expect(running.service.requests.filter((r) => r.startsWith("POST") && r.includes("/messages")).length).toBe(postsBefore + 1);

    await running.service.control({ op: "chat-socket-sends", mode: "refuse" });
    await send("Refused one");
    await expect.poll(() => bubble("Refused one").getAttribute("data-state"), { timeout: 15_000 }).toBe("failed");
    expect(await bubble("Refused one").getByText("Not sent").count()).toBe(1);
    await expect.poll(() => page.getByText("This message can't be sent.").count()).toBeGreaterThan(0);
    const refused = (await state()).sends.filter((s) => s.via === "ws-refused");
    expect(refused).toHaveLength(1);
    expect((await state()).sends.filter((s) => s.clientId === refused[0].clientId).map((s) => s.via)).toEqual(["ws-refused"]);
    expect(running.service.requests.filter((r) => r.startsWith("POST") && r.includes("/messages")).length).toBe(postsBefore + 1);

    // Retry sends the same text again once the socket answers.
    await running.service.control({ op: "chat-socket-sends", mode: "answer" });
    await bubble("Refused one").getByRole("button", { name: "Retry" }).click();
    await expect.poll(() => bubble("Got it: Refused one").count(), { timeout: 15_000 }).toBe(1);
    expect((await state()).sends.filter((s) => s.clientId === refused[0].clientId).map((s) => s.via)).toEqual(["ws-refused", "ws"]);
  });

  it("replies to a message, and reacts once to a double click however often it comes", async () => {
    const lakeId = await messageIdOf(bubble("See you at the lake?"));
    const lake = pane().locator(`.thread-message[data-message="${lakeId}"]`);
    await messageAction(lake, "Reply");
    expect(await pane().getByText('Replying to "Sam"').count()).toBe(1);
    await send("Yes, at noon");
    await expect.poll(() => bubble("Got it: Yes, at noon").count(), { timeout: 15_000 }).toBe(1);
    const reply = bubble(/Yes, at noon/).filter({ hasNot: page.getByText("Got it") });
    await expect.poll(() => reply.getByText("Replied to Sam").count()).toBe(1);
    expect((await state()).sends.at(-1)).toMatchObject({ replyTo: lakeId });
    expect(await pane().getByText('Replying to "Sam"').count()).toBe(0);

    const reactions = () => running.service.requests.filter((r) => r.startsWith("PUT") && r.includes(`/messages/${lakeId}/reaction`)).length;
    await lake.locator(".thread-bubble").dblclick();
    await expect.poll(() => lake.getByLabel("1 reactions").count()).toBe(1);
    await expect.poll(reactions).toBe(1);
    await lake.locator(".thread-bubble").dblclick();
    await page.waitForTimeout(500);
    expect(reactions()).toBe(1);
    expect(await lake.getByLabel("1 reactions").count()).toBe(1);
  });

  it("edits inside the service's window, restores the old text after it, and unsends", async () => {
    await openConversation("Jonas");
    await running.service.control({ op: "chat-own-message", with: "3001", text: "Old words", minutesAgo: 20 });
    const old = bubble("Old words");
    await expect.poll(() => old.count(), { timeout: 15_000 }).toBe(1);
    await messageAction(old, "Edit");
    expect(await composer().inputValue()).toBe("Old words");
    await composer().fill("New words");
    await pane().getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => page.getByText("This message can no longer be edited.").count(), { timeout: 15_000 }).toBeGreaterThan(0);
    await expect.poll(() => old.count()).toBe(1);
    expect(await bubble("New words").count()).toBe(0);
    expect(await old.getByText("edited", { exact: true }).count()).toBe(0);

    await openConversation("Sam");
    const fresh = bubble(/^Hello Sam/);
    await messageAction(fresh, "Edit");
    await composer().fill("Hello Sam, again");
    await pane().getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => bubble("Hello Sam, again").getByText("edited", { exact: true }).count(), { timeout: 15_000 }).toBe(1);

    await messageAction(bubble("Hello Sam, again"), "Unsend for everyone");
    await expect.poll(() => bubble("Hello Sam, again").count(), { timeout: 15_000 }).toBe(0);
    expect(await pane().getByText("This message was unsent").count()).toBeGreaterThan(0);
    expect(running.service.requests.some((r) => r.startsWith("DELETE") && r.includes("for=everyone"))).toBe(true);
  });

  it("hides read receipts for one chat only, and removing the exception sends null", async () => {
    const toggle = pane().getByRole("button", { name: /^Read receipts: / });
    expect(await toggle.textContent()).toBe("Read receipts: On");
    await toggle.click();
    await expect.poll(() => toggle.textContent()).toBe("Read receipts: Off");
    await expect.poll(async () => (await state()).receipts[sam]).toBe(true);

    const incoming = (await running.service.control({ op: "chat-message", from: "1002", text: "Did you read this?" })).frame as {
      data: { id: string };
    };
    await expect.poll(() => bubble("Did you read this?").count(), { timeout: 15_000 }).toBe(1);
    await expect.poll(async () => (await state()).reads.find((r) => r.messageId === incoming.data.id)?.receipt, { timeout: 15_000 }).toBe(false);

    await openConversation("Mira");
    const mira = (await running.service.control({ op: "chat-message", from: "3002", text: "And this one?" })).frame as { data: { id: string } };
    await expect.poll(() => bubble("And this one?").count(), { timeout: 15_000 }).toBe(1);
    await expect.poll(async () => (await state()).reads.find((r) => r.messageId === mira.data.id)?.receipt, { timeout: 15_000 }).toBe(true);
    expect(await pane().getByRole("button", { name: "Read receipts: On" }).count()).toBe(1);

    await openConversation("Sam");
    await pane().getByRole("button", { name: "Read receipts: Off" }).click();
    await expect.poll(async () => (await state()).receipts[sam], { timeout: 15_000 }).toBeNull();
  });

  it("shows what the peer does: a reaction, an edit, an unsend, and typing that goes after 8 s", async () => {
    await send("Ping for the peer");
    await expect.poll(() => bubble("Got it: Ping for the peer").count(), { timeout: 15_000 }).toBe(1);
    await running.service.control({ op: "chat-peer", from: "1002", action: "react" });
    await expect.poll(() => bubble(/^Ping for the peer/).getByLabel("1 reactions").count(), { timeout: 15_000 }).toBe(1);

    await running.service.control({ op: "chat-peer", from: "1002", action: "edit", text: "Got it, edited" });
    await expect.poll(() => bubble("Got it, edited").getByText("edited", { exact: true }).count(), { timeout: 15_000 }).toBe(1);
    await running.service.control({ op: "chat-peer", from: "1002", action: "unsend" });
    await expect.poll(() => bubble("Got it, edited").count(), { timeout: 15_000 }).toBe(0);

    // Timed from before the event is sent: the line cannot go sooner than 8 s after that,
    // however late a busy machine lets the test see it.
    const sentAt = Date.now();
    await running.service.control({ op: "chat-peer", from: "1002", action: "typing" });
    const typing = pane().getByText("Sam is typing…");
    await expect.poll(() => typing.count(), { timeout: 15_000 }).toBe(1);
    await expect.poll(() => typing.count(), { timeout: 15_000, interval: 500 }).toBe(0);
    expect(Date.now() - sentAt).toBeGreaterThanOrEqual(7_900);
  });

  it("opens a view-limited photo once, and the viewer closes itself after 10 s", async () => {
    await scrollThread("top");
    const locked = pane().getByRole("button", { name: /Click to view/ });
    await expect.poll(() => locked.count()).toBe(1);
    const id = await messageIdOf(bubble("Click to view"));
    const fetches = () => running.service.requests.filter((r) => r.startsWith("GET") && /\/messages\/\d+($|\?)/.test(r)).length;
    const before = fetches();
    const clickedAt = Date.now();
    await locked.click();
    const viewer = page.getByRole("dialog", { name: "View once" });
    await expect.poll(() => viewer.getByText(/^Closes automatically/).count(), { timeout: 15_000 }).toBe(1);
    expect(await viewer.getByRole("img").count()).toBe(1);
    await expect.poll(() => viewer.count(), { timeout: 20_000, interval: 250 }).toBe(0);
    expect(Date.now() - clickedAt).toBeGreaterThanOrEqual(9_900);
    expect(fetches()).toBe(before + 1);
    await scrollThread("top");
    await expect.poll(() => pane().locator(`.thread-message[data-message="${id}"]`).textContent({ timeout: 5000 })).toContain("No views left");
    expect(await locked.count()).toBe(0);
    await scrollThread("bottom");
  });
});

describe("the conversation pane's scroll position", () => {
  const list = () => pane().locator(".thread-list");
  const fromBottom = () => list().evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  const rowCount = async () => Number(await list().getAttribute("data-count"));
  // Drawn and inside the list's visible part (rows out of view are not drawn at all).
  const inView = (target: Locator) =>
    target
      .evaluate(
        (el) => {
          const view = el.closest(".thread-list")?.getBoundingClientRect();
          const box = el.getBoundingClientRect();
          return view !== undefined && box.bottom > view.top && box.top < view.bottom;
        },
        undefined,
        { timeout: 2000 },
      )
      .catch(() => false);

  it("stays on older messages while the peer types, reads and writes, and follows new ones at the bottom", async () => {
    await scrollThread("top");
    // The first message drawn once the list is at its top, whatever earlier cases left there.
    await expect.poll(() => list().evaluate((el) => el.scrollTop), { timeout: 15_000 }).toBe(0);
    const oldestId = await pane().locator(".thread-message").first().getAttribute("data-message");
    const oldest = pane().locator(`.thread-message[data-message="${oldestId}"]`);
    await expect.poll(() => inView(oldest), { timeout: 15_000 }).toBe(true);
    const shown = await rowCount();

    await running.service.control({ op: "chat-peer", from: "1002", action: "typing" });
    await expect.poll(() => pane().getByText("Sam is typing…").count(), { timeout: 15_000 }).toBe(1);
    await running.service.control({ op: "chat-peer", from: "1002", action: "read" });
    await running.service.control({ op: "chat-message", from: "1002", text: "Are you still reading?" });
    await expect.poll(rowCount, { timeout: 15_000 }).toBe(shown + 1);
    await running.service.control({ op: "chat-message", from: "1002", text: "Take your time" });
    await expect.poll(rowCount, { timeout: 15_000 }).toBe(shown + 2);
    expect(await inView(oldest)).toBe(true);
    expect(await fromBottom()).toBeGreaterThan(100);

    await scrollThread("bottom");
    await expect.poll(fromBottom, { timeout: 15_000 }).toBeLessThan(48);
    await running.service.control({ op: "chat-message", from: "1002", text: "Back at the bottom" });
    await expect.poll(() => inView(bubble("Back at the bottom")), { timeout: 15_000 }).toBe(true);
    await expect.poll(fromBottom, { timeout: 15_000 }).toBeLessThan(48);
  });
});
