// @vitest-environment jsdom
import { Activity, act, useState, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Avatar, Badge, Button, ConfirmDialog, Dialog, KitProvider, Screen, Sheet, Switch, Tab, TabList, Tabs, TextField } from "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

function render(node: ReactNode): HTMLDivElement {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}

const press = (key: string) =>
  act(() => {
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });

describe("Dialog", () => {
  it("takes the focus to its first field, and Escape gives it back to what opened it", async () => {
    const page = render(
      <Dialog trigger={<Button>Change e-mail</Button>} title="Change e-mail" description="We send a code.">
        <TextField label="New e-mail" />
      </Dialog>,
    );
    const trigger = page.querySelector("button")!;
    trigger.focus();
    await act(async () => trigger.click());
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-labelledby")).toBe(document.querySelector(".k-modal-title")!.id);
    expect(document.getElementById(dialog.getAttribute("aria-describedby")!)?.textContent).toBe("We send a code.");
    expect(document.activeElement).toBe(dialog.querySelector("input"));
    press("Escape");
    // The focus goes back once the dialog has left the page, a task later.
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });
});

describe("a modal opened by a control that is not its trigger", () => {
  // A card, a menu item or a shortcut opens it through `open`: the primitive alone gave
  // the focus back to its trigger, of which there is none, so it fell to the page body.
  function Opened({ kind }: { kind: "dialog" | "sheet" | "confirm" }) {
    const [open, setOpen] = useState(false);
    const props = { open, onOpenChange: setOpen, title: "Location" };
    return (
      <>
        <Button onClick={() => setOpen(true)}>Opener</Button>
        {kind === "dialog" && <Dialog {...props}>Body</Dialog>}
        {kind === "sheet" && <Sheet {...props}>Body</Sheet>}
        {kind === "confirm" && <ConfirmDialog {...props} confirmLabel="Yes" cancelLabel="No" onConfirm={() => {}} />}
      </>
    );
  }

  it.each(["dialog", "sheet", "confirm"] as const)("a %s gives the focus back to it on Escape", async (kind) => {
    const page = render(<Opened kind={kind} />);
    const opener = page.querySelector("button")!;
    opener.focus();
    await act(async () => opener.click());
    expect(document.querySelector('[role="dialog"], [role="alertdialog"]')?.contains(document.activeElement)).toBe(true);
    press("Escape");
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(document.querySelector('[role="dialog"], [role="alertdialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("tabs in a sheet", () => {
  // The chosen tab alone is a stop: the list itself being one, ahead of the first tab, kept
  // Shift+Tab from the first tab inside the sheet's focus trap.
  it.each([
    ["held by its owner", { value: "set" }],
    ["left to itself", { defaultValue: "set" }],
  ])("the tab row %s is one stop, the chosen tab, and the arrow keys move the choice", async (_, state) => {
    function Place() {
      const [tab, setTab] = useState("set");
      const own = "value" in state ? { value: tab, onValueChange: setTab } : state;
      return (
        <Sheet open onOpenChange={() => {}} title="Location">
          <Tabs {...own}>
            <TabList aria-label="Location">
              <Tab value="set">Set</Tab>
              <Tab value="explore">Explore</Tab>
            </TabList>
          </Tabs>
        </Sheet>
      );
    }
    render(<Place />);
    const stops = () => [...document.querySelectorAll<HTMLElement>('[role="tablist"], [role="tab"]')].filter((el) => el.tabIndex >= 0).map((el) => el.textContent);
    expect(stops()).toEqual(["Set"]);
    act(() => document.querySelector<HTMLElement>('[role="tab"]')!.focus());
    press("ArrowRight");
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(document.activeElement?.textContent).toBe("Explore");
    expect(document.activeElement?.getAttribute("aria-selected")).toBe("true");
    expect(stops()).toEqual(["Explore"]);
  });
});

describe("Sheet", () => {
  // A sheet drawn ahead out of sight, shown, and gone once closed, as a pane draws its drawer.
  function Ahead() {
    const [state, setState] = useState<"ahead" | "shown" | "closed">("ahead");
    return (
      <>
        <Button onClick={() => setState("shown")}>Drawer</Button>
        {state !== "closed" && (
          <Activity mode={state === "shown" ? "visible" : "hidden"}>
            <Sheet open onOpenChange={(open) => !open && setState("closed")} title="Drawer">
              <TextField label="Search" />
            </Sheet>
          </Activity>
        )}
      </>
    );
  }

  it("drawn out of sight holds its content hidden, and once shown is the same modal as one opened afresh", async () => {
    const page = render(<Ahead />);
    await act(async () => {});
    const dialog = document.querySelector<HTMLElement>('[role="dialog"]');
    expect(dialog?.querySelector("input")).toBeTruthy();
    expect(dialog!.style.display).toBe("none");
    expect(document.activeElement).toBe(document.body);
    expect([page.getAttribute("aria-hidden"), document.body.style.pointerEvents]).toEqual([null, ""]);

    const trigger = page.querySelector("button")!;
    trigger.focus();
    await act(async () => trigger.click());
    // The same sheet, shown: nothing drawn again.
    expect(document.querySelector('[role="dialog"]')).toBe(dialog);
    expect(dialog!.style.display).toBe("");
    expect(dialog!.getAttribute("aria-labelledby")).toBe(dialog!.querySelector(".k-modal-title")!.id);
    expect(document.activeElement).toBe(dialog!.querySelector("input"));
    expect([page.getAttribute("aria-hidden"), document.body.style.pointerEvents]).toEqual(["true", "none"]);

    press("Escape");
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect([page.getAttribute("aria-hidden"), document.body.style.pointerEvents]).toEqual([null, ""]);
  });
});

describe("ConfirmDialog", () => {
  function Harness({ closeOnConfirm, onConfirm }: { closeOnConfirm?: boolean; onConfirm: () => void }) {
    const [open, setOpen] = useState(true);
    return (
      <ConfirmDialog
        open={open}
        onOpenChange={setOpen}
        title="Sign out?"
        confirmLabel="Sign out"
        cancelLabel="Cancel"
        danger
        closeOnConfirm={closeOnConfirm}
        onConfirm={onConfirm}
      />
    );
  }

  it.each([
    ["closes once confirmed", undefined, false],
    ["stays open for an action its owner finishes", false, true],
  ])("%s, with Cancel focused first so Enter never confirms by accident", async (_, closeOnConfirm, staysOpen) => {
    const confirmed = vi.fn();
    render(<Harness closeOnConfirm={closeOnConfirm} onConfirm={confirmed} />);
    await act(async () => {});
    expect(document.activeElement?.textContent).toBe("Cancel");
    const confirm = [...document.querySelectorAll<HTMLButtonElement>('[role="alertdialog"] button')].find((b) => b.textContent === "Sign out")!;
    await act(async () => confirm.click());
    expect(confirmed).toHaveBeenCalledOnce();
    expect(document.querySelector('[role="alertdialog"]') !== null).toBe(staysOpen);
  });
});

describe("small parts", () => {
  it("a switch is named by its label and described by its description", () => {
    const changed = vi.fn();
    const page = render(<Switch label="Enter to send" description="Shift+Enter makes a new line" onCheckedChange={changed} />);
    const control = page.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(page.querySelector("label")!.htmlFor).toBe(control.id);
    expect(document.getElementById(control.getAttribute("aria-describedby")!)?.textContent).toBe("Shift+Enter makes a new line");
    act(() => page.querySelector("label")!.click());
    expect(changed).toHaveBeenCalledWith(true);
  });

  it("an avatar without a picture is named and shows the initials", () => {
    const page = render(<Avatar name="Jean Picard" />);
    const avatar = page.querySelector('[role="img"]')!;
    expect([avatar.getAttribute("aria-label"), avatar.textContent]).toEqual(["Jean Picard", "JP"]);
  });

  it.each([
    ["no count, no badge", <Badge count={0} />, null],
    ["a labelled count is one image", <Badge count={3} aria-label="3 unread" />, ["img", "3"]],
    ["an unlabelled count is text", <Badge count={120} />, [null, "99+"]],
  ])("%s", (_, badge, expected) => {
    const el = render(badge).querySelector(".k-badge");
    expect(el && [el.getAttribute("role"), el.textContent]).toEqual(expected);
  });

  it("a screen's back button speaks the app's word for back", () => {
    const back = vi.fn();
    const page = render(
      <KitProvider texts={{ back: "Zurück" }}>
        <Screen title="Anmelden" onBack={back}>
          body
        </Screen>
      </KitProvider>,
    );
    const button = page.querySelector<HTMLButtonElement>("header button")!;
    expect([button.getAttribute("aria-label"), page.querySelector("h1")!.textContent]).toEqual(["Zurück", "Anmelden"]);
    act(() => button.click());
    expect(back).toHaveBeenCalledOnce();
  });
});
