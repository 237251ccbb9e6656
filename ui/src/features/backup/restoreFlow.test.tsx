// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Call } from "../../bridge/shell";
import type { BackupNative, Inspection } from "../../domain/backup/native";
import { CategorySheet } from "../../domain/backup/sheets";
import { useRestoreFlow } from "./useRestoreFlow";

const toasts = vi.hoisted(() => [] as [string, string][]);
vi.mock("../../kit/toasts", async (original) => ({
  ...(await original<typeof import("../../kit/toasts")>()),
  showToast: (text: string, kind = "info") => void toasts.push([text, kind]),
}));

// The restore steps as a person meets them: check the archive, choose categories,
// restore; the native side answers as a test tells it. Texts are catalogue keys here.
function Harness({ native, reload, restored, call }: { native: BackupNative; reload: () => void; restored: () => void; call: Call }) {
  const flow = useRestoreFlow({ native, target: { dbFileName: "chat-2.sqlite3", ownerUserId: 2 }, failure: "fallback", reload, reloadDelayMs: 0, onRestored: restored, call });
  return (
    <>
      <button type="button" id="check" onClick={() => void flow.check("/tmp/a.zip")} />
      <button type="button" id="hand" onClick={() => void flow.checkFile({ size: 0, stream: () => new ReadableStream({ start: (c) => c.close() }) } as unknown as File)} />
      <CategorySheet key={flow.inspection ? "open" : "closed"} inspection={flow.inspection} busy={flow.importing} onCancel={flow.cancel} onRestore={(c) => void flow.restore(c)} />
    </>
  );
}

let root: Root | undefined;
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.innerHTML = "";
  toasts.length = 0;
});

function mount(answers: { inspect: Inspection; importResult?: unknown; importError?: unknown }) {
  const importFromFile = vi.fn(async () => {
    if (answers.importError) throw answers.importError;
    return answers.importResult as { ok: boolean; rowsImported?: number };
  });
  const native = { inspect: vi.fn(async () => answers.inspect), importFromFile } as unknown as BackupNative;
  const reload = vi.fn();
  const restored = vi.fn();
  // The temporary folder's side: what was removed from it.
  const removed: string[] = [];
  const call = (async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === "plugin:path|resolve_directory") return `/cache/${String(args.path)}`;
    if (cmd === "plugin:fs|remove") removed.push(String(args.path));
    return cmd === "plugin:fs|open" ? 1 : null;
  }) as unknown as Call;
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<Harness native={native} reload={reload} restored={restored} call={call} />));
  return { importFromFile, reload, restored, native, removed };
}

const click = async (el: Element | null | undefined) => {
  expect(el).toBeTruthy();
  await act(async () => (el as HTMLElement).click());
};
const buttonNamed = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text);
const boxNamed = (text: string) =>
  [...document.querySelectorAll('[role="checkbox"]')].find((b) => b.closest(".k-field, label, div")?.textContent?.includes(text));

describe("restoring an archive", () => {
  it("refuses a file that is no archive with the invalid-file notice and offers nothing", async () => {
    mount({ inspect: { ok: false, categories: [], exportedAt: 0, fromOtherApp: false, error: "invalid_format" } });
    await click(document.getElementById("check"));
    expect(toasts).toEqual([["data_backup.this_file_isnt_a_valid_data", "error"]]);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it("offers a foreign archive's categories with the note, keeps unknown ones, and reloads after the import", async () => {
    const m = mount({
      inspect: { ok: true, categories: ["settings", "old_thing", "saved_phrases"], exportedAt: 1, fromOtherApp: true },
      importResult: { ok: true, rowsImported: 12 },
    });
    await click(document.getElementById("check"));
    expect(document.body.textContent).toContain("data_backup.other_app_note");
    const legacy = boxNamed("data_backup.legacy_id");
    expect(legacy?.hasAttribute("disabled")).toBe(true);
    await click(boxNamed("data_backup.saved_phrases"));
    await click(buttonNamed("data_backup.restore"));
    expect(m.importFromFile).toHaveBeenCalledWith({
      dbFileName: "chat-2.sqlite3",
      ownerUserId: 2,
      srcPath: "/tmp/a.zip",
      categories: ["settings", "old_thing"],
    });
    expect(toasts).toEqual([["data_backup.imported_count_rows_reloading", "success"]]);
    expect(m.restored).toHaveBeenCalledOnce();
    await vi.waitFor(() => expect(m.reload).toHaveBeenCalledOnce(), { timeout: 10_000 });
  });

  it("shows the native refusal as it comes, and does not reload", async () => {
    const m = mount({
      inspect: { ok: true, categories: ["chat_messages"], exportedAt: 1, fromOtherApp: false },
      importError: { kind: "Backup", message: "entry escapes the archive: ../x" },
    });
    await click(document.getElementById("check"));
    expect(document.body.textContent).not.toContain("data_backup.other_app_note");
    await click(buttonNamed("data_backup.restore"));
    expect(toasts).toEqual([["entry escapes the archive: ../x", "error"]]);
    expect(m.reload).not.toHaveBeenCalled();
  });

  it("takes nothing when every known category is switched off", async () => {
    mount({ inspect: { ok: true, categories: ["favorites", "ancient"], exportedAt: 1, fromOtherApp: false } });
    await click(document.getElementById("check"));
    await click(boxNamed("data_backup.favorites_notes"));
    expect(buttonNamed("data_backup.restore")?.disabled).toBe(true);
  });

  it("removes a handed file's temporary copy when it is no archive or the restore is cancelled, and never an archive picked in place", async () => {
    const invalid = mount({ inspect: { ok: false, categories: [], exportedAt: 0, fromOtherApp: false } });
    await click(document.getElementById("hand"));
    await vi.waitFor(() => expect(invalid.removed).toHaveLength(1));
    expect(invalid.removed[0]).toMatch(/^\/cache\/backup-tmp\/import-[0-9a-f-]{36}\.zip$/);
    expect(invalid.native.inspect).toHaveBeenCalledWith(invalid.removed[0]);
    expect(toasts).toEqual([["data_backup.this_file_isnt_a_valid_data", "error"]]);
    act(() => root?.unmount());

    const archive = { ok: true, categories: ["settings"], exportedAt: 1, fromOtherApp: false };
    const handed = mount({ inspect: archive });
    await click(document.getElementById("hand"));
    await vi.waitFor(() => expect(document.querySelector('[role="dialog"]')).not.toBeNull());
    await click(buttonNamed("common.cancel"));
    await vi.waitFor(() => expect(handed.removed).toHaveLength(1));
    act(() => root?.unmount());

    const inPlace = mount({ inspect: archive });
    await click(document.getElementById("check"));
    await click(buttonNamed("common.cancel"));
    await new Promise((r) => setTimeout(r, 50));
    expect(inPlace.removed).toEqual([]);
  });
});
