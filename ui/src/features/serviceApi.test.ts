import { describe, expect, it } from "vitest";
import { recordingService } from "../net/recordingService";
import { makeServiceApi, serviceAreas } from "./serviceApi";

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
