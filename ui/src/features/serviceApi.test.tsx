// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { recordingService } from "../net/recordingService";
import { makeServiceApi, serviceAreas, useServiceApi, type ServiceApi } from "./serviceApi";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the service API object", () => {
  it("holds every area's methods under names no two areas share", () => {
    const { deps } = recordingService();
    const names = Object.values(serviceAreas).flatMap((make) => Object.keys(make(deps)));
    expect(names.filter((n, i) => names.indexOf(n) !== i)).toEqual([]);
    expect(Object.keys(makeServiceApi(deps)).sort()).toEqual([...names, "request"].sort());
  });

  it("passes a typed path and options straight through for the call inspector", async () => {
    const { deps, requests } = recordingService(() => ({ status: 418, body: "teapot" }));
    const answer = await makeServiceApi(deps).request("/api/v1/anything?x=1", { method: "POST", body: { a: 1 } });
    expect(answer.status).toBe(418);
    expect(answer.text()).toBe("teapot");
    expect(requests).toEqual([{ method: "POST", path: "/api/v1/anything", query: { x: "1" }, body: { a: 1 } }]);
  });
});

describe("useServiceApi", () => {
  it("hands a component the same object at every render", async () => {
    const seen: ServiceApi[] = [];
    function Probe({ n }: { n: number }) {
      seen.push(useServiceApi());
      return <span>{n}</span>;
    }
    const root = createRoot(document.createElement("div"));
    await act(async () => root.render(<Probe n={1} />));
    await act(async () => root.render(<Probe n={2} />));
    await act(async () => root.unmount());
    expect(seen.length).toBeGreaterThanOrEqual(2);
    expect(new Set(seen).size).toBe(1);
    expect(typeof seen[0].getPasswordPolicy).toBe("function");
  });
});
