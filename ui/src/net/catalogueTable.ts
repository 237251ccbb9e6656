import { expect, it } from "vitest";
import type { Catalogue } from "../i18n/catalogue";
import { englishCatalogue } from "../i18n/english";
import type { ServiceDeps } from "./domain";
import { ApiProblem } from "./errors";
import { recordingService, type RecordedRequest } from "./recordingService";

// The shared shape of the domain modules' tables: what one method puts on the wire,
// what it makes of a good answer, and which text it fails with.

export interface CatalogueRow<A> {
  // How the row calls the method.
  run: (api: A) => Promise<unknown>;
  // The request the service sees ("/api/v1" included); unnamed fields must be absent.
  sends: RecordedRequest;
  // A good answer (omitted: an empty 200).
  answer?: unknown;
  // What the method returns for it (omitted: not checked).
  gives?: unknown;
  // The catalogue key of its failure text; null: the service's own title; false: the
  // failure is only in the call log and the method resolves.
  failure: string | null | false;
}

function catalogueText(key: string): string | undefined {
  let node: Catalogue | string | undefined = englishCatalogue;
  for (const part of key.split(".")) node = typeof node === "object" ? node[part] : undefined;
  return typeof node === "string" ? node : undefined;
}

export function catalogueTable<A>(make: (deps: ServiceDeps) => A, rows: Record<string, CatalogueRow<A>>): void {
  const cases = Object.entries(rows);

  it.each(cases)("%s sends its verb, path, query and body", async (_, row) => {
    const { deps, requests } = recordingService(() => ({ status: row.answer === undefined ? 204 : 200, body: row.answer }));
    const result = await row.run(make(deps));
    expect(requests).toEqual([row.sends]);
    if ("gives" in row) expect(result).toEqual(row.gives);
  });

  it.each(cases)("%s fails with its own text", async (_, row) => {
    const { deps } = recordingService(() => ({ status: 500, body: { code: "internal", title: "Service title" } }));
    const outcome = row.run(make(deps));
    if (row.failure === false) {
      await expect(outcome).resolves.toBeUndefined();
      return;
    }
    const error = await outcome.then(
      () => undefined,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(ApiProblem);
    if (row.failure) expect(catalogueText(row.failure), `${row.failure} in the English catalogue`).toBeTypeOf("string");
    expect(error).toMatchObject({ status: 500, code: "internal", message: row.failure ?? "Service title" });
  });
}
