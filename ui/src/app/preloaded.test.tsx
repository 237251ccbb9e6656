// @vitest-environment jsdom
import { act, Component, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { preloaded } from "./preloaded";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

class Boundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? <p>failed</p> : this.props.children;
  }
}

function deferred() {
  let settle!: { resolve: (m: { default: () => ReactNode }) => void; reject: (e: Error) => void };
  const promise = new Promise<{ default: () => ReactNode }>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

it("draws the stand-in until the code is in, then the screen with no fallback in between, and a failed load as an error", async () => {
  const code = deferred();
  const screen = preloaded(() => code.promise);
  function Host() {
    return screen.useElement({}) ?? <p>waiting</p>;
  }
  const host = document.body.appendChild(document.createElement("div"));
  const root = createRoot(host);
  act(() => root.render(<Host />));
  expect(host.textContent).toBe("waiting");
  await act(async () => code.resolve({ default: () => <p>screen</p> }));
  expect(host.textContent).toBe("screen");
  // A later use renders at once.
  act(() => root.render(<div><Host /></div>));
  expect(host.textContent).toBe("screen");
  act(() => root.unmount());

  const broken = deferred();
  const failing = preloaded(() => broken.promise);
  function Failing() {
    return failing.useElement({}) ?? <p>waiting</p>;
  }
  const other = createRoot(host);
  act(() => other.render(<Boundary><Failing /></Boundary>));
  const origError = console.error;
  console.error = () => {};
  await act(async () => broken.reject(new Error("gone")));
  console.error = origError;
  expect(host.textContent).toBe("failed");
  act(() => other.unmount());
});
