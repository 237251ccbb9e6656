// The instance manager's rules, kept apart from the page so each message can be checked
// against what the native side answers.

const maxLabelLength = 40;

// The page's own normalisation before any command; the native side applies its own again.
export function normaliseLabel(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, maxLabelLength);
}

export const sortLabels = (labels: readonly string[]): string[] => [...labels].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

// A failed command's text: a plain text as it came, else the message of the error object.
export function failureText(error: unknown): string | null {
  if (typeof error === "string") return error || null;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : null;
}

export interface InstanceCommands {
  list(): Promise<unknown>;
  create(label: string): Promise<unknown>;
  rename(oldLabel: string, newLabel: string): Promise<unknown>;
  remove(label: string): Promise<unknown>;
  launch(label: string): Promise<unknown>;
}

export type Message = { key: string; values?: Record<string, string> } | { text: string };

export interface Outcome {
  labels: string[];
  message: Message | null;
}

const keyed = (key: string, values?: Record<string, string>): Message => ({ key: `instance_manager.${key}`, values });

// Each action takes the list as it stands and answers the list and the status line after
// it; the list changes only after the native side said yes.
export async function addInstance(labels: readonly string[], typed: string, commands: InstanceCommands): Promise<Outcome> {
  const label = normaliseLabel(typed);
  if (!label) return { labels: [...labels], message: null };
  if (labels.includes(label)) return { labels: [...labels], message: keyed("instance_already_exists_label", { label }) };
  try {
    const answer = await commands.create(label);
    const created = typeof answer === "string" && answer ? answer : label;
    const next = labels.includes(created) ? [...labels] : sortLabels([...labels, created]);
    return { labels: next, message: keyed("created_instance_label", { label: created }) };
  } catch (error) {
    const text = failureText(error);
    return { labels: [...labels], message: text ? { text } : keyed("failed_to_create_child_instance") };
  }
}

export async function renameInstance(
  labels: readonly string[],
  oldLabel: string,
  typed: string,
  commands: InstanceCommands,
): Promise<Outcome & { renamed: boolean }> {
  const newLabel = normaliseLabel(typed);
  const unchanged = (message: Message) => ({ labels: [...labels], message, renamed: false });
  if (!newLabel) return unchanged(keyed("enter_a_valid_new_label"));
  if (newLabel === oldLabel) return unchanged(keyed("new_label_is_the_same_as"));
  try {
    const answer = await commands.rename(oldLabel, newLabel);
    const renamed = typeof answer === "string" && answer ? answer : newLabel;
    const next = sortLabels([...new Set(labels.map((l) => (l === oldLabel ? renamed : l)))]);
    return { labels: next, message: keyed("renamed_old_new", { old: oldLabel, new: renamed }), renamed: true };
  } catch (error) {
    return unchanged(typeof error === "string" && error ? { text: error } : keyed("failed_to_rename_child_instance"));
  }
}

export async function removeInstance(labels: readonly string[], label: string, commands: InstanceCommands): Promise<Outcome> {
  try {
    await commands.remove(label);
    return { labels: labels.filter((l) => l !== label), message: keyed("removed_instance_label", { label }) };
  } catch (error) {
    return {
      labels: [...labels],
      message: typeof error === "string" && error ? { text: error } : keyed("failed_to_remove_child_instance"),
    };
  }
}

export async function launchInstance(label: string, commands: InstanceCommands | null): Promise<Message> {
  if (!commands) return keyed("launching_needs_the_desktop_app");
  try {
    await commands.launch(label);
    return keyed("launched_child_instance_label", { label });
  } catch (error) {
    const text = failureText(error);
    return text ? { text } : keyed("failed_to_launch_child_instance");
  }
}

export async function loadInstances(commands: InstanceCommands | null): Promise<Outcome> {
  if (!commands) return { labels: [], message: null };
  try {
    const answer = await commands.list();
    const labels = Array.isArray(answer) ? answer.filter((l): l is string => typeof l === "string") : [];
    return { labels: sortLabels(labels), message: null };
  } catch {
    return { labels: [], message: keyed("failed_to_load_managed_instances") };
  }
}
