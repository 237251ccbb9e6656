// @vitest-environment jsdom
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button, Checkbox, ErrorState, KitProvider, TextField } from "./index";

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

const describedTexts = (el: Element) =>
  (el.getAttribute("aria-describedby") ?? "")
    .split(" ")
    .filter(Boolean)
    .map((id) => document.getElementById(id)?.textContent);

describe("TextField", () => {
  it.each([
    ["nothing to say", {}, [], null],
    ["a hint", { hint: "We never share it" }, ["We never share it"], null],
    ["an error", { error: "Enter a valid e-mail" }, ["Enter a valid e-mail"], "true"],
    ["a hint and an error, hint first", { hint: "h", error: "e" }, ["h", "e"], "true"],
    ["an empty error is none", { hint: "h", error: "" }, ["h"], null],
  ])("describes its input with %s", (_, extra, texts, invalid) => {
    const page = render(<TextField label="E-mail" {...extra} />);
    const input = page.querySelector("input")!;
    expect(page.querySelector("label")!.htmlFor).toBe(input.id);
    // A made-up id is a plain CSS identifier, so a selector finds it unescaped.
    expect(page.querySelector(`#${input.id}`)).toBe(input);
    expect(describedTexts(input)).toEqual(texts);
    expect(input.getAttribute("aria-invalid")).toBe(invalid);
  });

  it("shows and hides a password, naming the toggle for what it will do", () => {
    const page = render(
      <KitProvider texts={{ showPassword: "Reveal", hidePassword: "Conceal" }}>
        <TextField label="Password" type="password" defaultValue="s3cret" />
      </KitProvider>,
    );
    const input = page.querySelector("input")!;
    const toggle = page.querySelector<HTMLButtonElement>("button")!;
    expect([input.type, toggle.getAttribute("aria-label"), toggle.type]).toEqual(["password", "Reveal", "button"]);
    act(() => toggle.click());
    expect([input.type, toggle.getAttribute("aria-label")]).toEqual(["text", "Conceal"]);
    expect(input.value).toBe("s3cret");
  });

  it.each([
    ["flags", "🏳️‍🌈".repeat(4), "🏳️‍🌈".repeat(3)],
    ["letters", "abcd", "abc"],
    ["a text that fits", "ab", "ab"],
  ])("limits its text to maxLength characters as seen, for %s", (_, typed, kept) => {
    const seen: string[] = [];
    const page = render(<TextField label="Name" maxLength={3} onChange={(e) => seen.push(e.target.value)} />);
    const input = page.querySelector("input")!;
    // The browser's own limit would count UTF-16 units: it is not set.
    expect(input.hasAttribute("maxlength")).toBe(false);
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, typed);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(seen).toEqual([kept]);
  });

  it("hands its ref to the input, as a form library needs", () => {
    const ref = { current: null as HTMLInputElement | null };
    render(<TextField label="Name" ref={ref} name="name" />);
    expect(ref.current?.name).toBe("name");
  });
});

describe("Button", () => {
  it.each([
    ["idle", false, 1],
    ["loading", true, 0],
  ])("%s: clicks and submits its form only when not loading, and keeps its focus", (_, loading, times) => {
    const clicked = vi.fn();
    const submitted = vi.fn();
    const page = render(
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submitted();
        }}
      >
        <Button type="submit" loading={loading} onClick={clicked}>
          Sign in
        </Button>
      </form>,
    );
    const button = page.querySelector("button")!;
    button.focus();
    act(() => button.click());
    expect([clicked.mock.calls.length, submitted.mock.calls.length]).toEqual([times, times]);
    expect(button.getAttribute("aria-busy")).toBe(loading ? "true" : null);
    expect(document.activeElement).toBe(button);
  });
});

describe("states and checks", () => {
  it("retries from an error state", () => {
    const retry = vi.fn();
    const page = render(<ErrorState title="Failed to load" onRetry={retry} />);
    const button = page.querySelector("button")!;
    expect(button.textContent).toBe("Retry");
    act(() => button.click());
    expect(retry).toHaveBeenCalledOnce();
  });

  it("labels a checkbox and reports its change", () => {
    const changed = vi.fn();
    const page = render(<Checkbox label="Keep me signed in" description="On this device" onCheckedChange={changed} />);
    const box = page.querySelector<HTMLButtonElement>('[role="checkbox"]')!;
    expect(page.querySelector("label")!.htmlFor).toBe(box.id);
    expect(describedTexts(box)).toEqual(["On this device"]);
    act(() => box.click());
    expect(changed).toHaveBeenCalledWith(true);
  });
});
