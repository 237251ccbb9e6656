import { describe, expect, it, vi } from "vitest";
import { addInstance, launchInstance, loadInstances, normaliseLabel, removeInstance, renameInstance, type InstanceCommands } from "./rules";

function commands(overrides: Partial<InstanceCommands> = {}): InstanceCommands {
  return {
    list: vi.fn(() => Promise.resolve([])),
    create: vi.fn((label: string) => Promise.resolve(label)),
    rename: vi.fn((_old: string, label: string) => Promise.resolve(label)),
    remove: vi.fn(() => Promise.resolve(null)),
    launch: vi.fn(() => Promise.resolve(null)),
    ...overrides,
  };
}

const refusal = { kind: "Auth", message: "'manager' is reserved and cannot be used as child label" };

describe("label normalisation", () => {
  it.each([
    ["  Team Alpha!!  ", "team-alpha"],
    ["bos-01", "bos-01"],
    ["--A__B--", "a-b"],
    ["Ünïcode", "n-code"],
    ["!!!", ""],
    ["   ", ""],
    ["a".repeat(45), "a".repeat(40)],
    [`${"b".repeat(39)} x`, `${"b".repeat(39)}-`],
  ])("%j becomes %j", (typed, label) => {
    expect(normaliseLabel(typed)).toBe(label);
  });
});

describe("adding", () => {
  it("creates the normalised label, keeps the list sorted and names it", async () => {
    const c = commands();
    const outcome = await addInstance(["zulu"], "  Team Alpha!! ", c);
    expect(c.create).toHaveBeenCalledWith("team-alpha");
    expect(outcome).toEqual({ labels: ["team-alpha", "zulu"], message: { key: "instance_manager.created_instance_label", values: { label: "team-alpha" } } });
  });

  it("sends only the first 40 characters", async () => {
    const c = commands();
    await addInstance([], "x".repeat(45), c);
    expect(c.create).toHaveBeenCalledWith("x".repeat(40));
  });

  it("does not ask the native side for a label already listed, nor for an empty one", async () => {
    const c = commands();
    expect((await addInstance(["bos-01"], "BOS 01", c)).message).toEqual({
      key: "instance_manager.instance_already_exists_label",
      values: { label: "bos-01" },
    });
    expect(await addInstance(["bos-01"], "?!", c)).toEqual({ labels: ["bos-01"], message: null });
    expect(c.create).not.toHaveBeenCalled();
  });

  it.each([
    ["an error object", refusal, { text: refusal.message }],
    ["a plain text", "disk full", { text: "disk full" }],
    ["anything else", 42, { key: "instance_manager.failed_to_create_child_instance", values: undefined }],
  ])("shows %s from a refusal and keeps the list", async (_name, error, message) => {
    const outcome = await addInstance(["a"], "manager", commands({ create: () => Promise.reject(error) }));
    expect(outcome).toEqual({ labels: ["a"], message });
  });
});

describe("renaming", () => {
  it("replaces the old label with the answered one", async () => {
    const c = commands({ rename: () => Promise.resolve("c-new") });
    const outcome = await renameInstance(["a", "b"], "a", "C New", c);
    expect(outcome.labels).toEqual(["b", "c-new"]);
    expect(outcome.message).toEqual({ key: "instance_manager.renamed_old_new", values: { old: "a", new: "c-new" } });
  });

  it.each([
    ["A", "instance_manager.new_label_is_the_same_as"],
    [" !! ", "instance_manager.enter_a_valid_new_label"],
  ])("refuses %j without a call", async (typed, key) => {
    const c = commands();
    const outcome = await renameInstance(["a"], "a", typed, c);
    expect(outcome).toMatchObject({ labels: ["a"], message: { key }, renamed: false });
    expect(c.rename).not.toHaveBeenCalled();
  });

  it("shows a plain-text refusal but the fixed fallback for an error object", async () => {
    expect((await renameInstance(["a"], "a", "b", commands({ rename: () => Promise.reject("taken") }))).message).toEqual({ text: "taken" });
    expect((await renameInstance(["a"], "a", "b", commands({ rename: () => Promise.reject(refusal) }))).message).toEqual({
      key: "instance_manager.failed_to_rename_child_instance",
      values: undefined,
    });
  });
});

describe("removing, launching and loading", () => {
  it("drops a removed label only after the native side agreed", async () => {
    expect(await removeInstance(["a", "b"], "a", commands())).toMatchObject({ labels: ["b"] });
    const failed = await removeInstance(["a", "b"], "a", commands({ remove: () => Promise.reject(refusal) }));
    expect(failed).toEqual({ labels: ["a", "b"], message: { key: "instance_manager.failed_to_remove_child_instance", values: undefined } });
  });

  it("launches through the native side, and explains that a browser cannot", async () => {
    expect(await launchInstance("a", commands())).toEqual({ key: "instance_manager.launched_child_instance_label", values: { label: "a" } });
    expect(await launchInstance("a", commands({ launch: () => Promise.reject(refusal) }))).toEqual({ text: refusal.message });
    expect(await launchInstance("a", null)).toMatchObject({ key: "instance_manager.launching_needs_the_desktop_app" });
  });

  it("sorts the loaded list and names a failed load", async () => {
    expect(await loadInstances(commands({ list: () => Promise.resolve(["b", "a"]) }))).toEqual({ labels: ["a", "b"], message: null });
    expect(await loadInstances(commands({ list: () => Promise.reject(refusal) }))).toMatchObject({
      labels: [],
      message: { key: "instance_manager.failed_to_load_managed_instances" },
    });
    expect(await loadInstances(null)).toEqual({ labels: [], message: null });
  });
});
