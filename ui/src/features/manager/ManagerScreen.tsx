import { Play, Plus, Trash2 } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { callNative, insideShell } from "../../bridge/shell";
import { placeholderDefaults } from "../../i18n/setup";
import { Button, Card, EmptyState, Input, Row, Screen, Skeleton, Stack } from "../../kit";
import {
  addInstance,
  launchInstance,
  loadInstances,
  removeInstance,
  renameInstance,
  type InstanceCommands,
  type Message,
} from "./rules";
import "./manager.css";

const native: InstanceCommands = {
  list: () => callNative("list_child_instances"),
  create: (label) => callNative("create_child_instance", { label }),
  rename: (oldLabel, newLabel) => callNative("rename_child_instance", { oldLabel, newLabel }),
  remove: (label) => callNative("remove_child_instance", { label }),
  launch: (label) => callNative("launch_child_instance", { label }),
};

// In a plain browser the page keeps its own list and nothing is launched.
const pageOnly: InstanceCommands = {
  list: () => Promise.resolve([]),
  create: (label) => Promise.resolve(label),
  rename: (_old, label) => Promise.resolve(label),
  remove: () => Promise.resolve(null),
  launch: () => Promise.reject(new Error("no shell")),
};

// The manager process's only page: the child instances it registered, each with its own
// data folder and account, added, renamed, removed and launched from here.
export default function ManagerScreen({ label }: { label?: string }) {
  const { t } = useTranslation();
  const shell = insideShell();
  const commands = shell ? native : pageOnly;
  const [labels, setLabels] = useState<string[] | null>(null);
  const [newLabel, setNewLabel] = useState("");
  const [renames, setRenames] = useState<Record<string, string>>({});
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void loadInstances(shell ? native : null).then((outcome) => {
      if (!live) return;
      setLabels(outcome.labels);
      setMessage(outcome.message);
    });
    return () => {
      live = false;
    };
  }, [shell]);

  const messageText = (m: Message) => ("text" in m ? m.text : t(m.key, m.values));

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };

  const add = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      const outcome = await addInstance(labels ?? [], newLabel, commands);
      if (outcome.message === null) return;
      if ("key" in outcome.message && outcome.message.key.endsWith("created_instance_label")) setNewLabel("");
      setLabels(outcome.labels);
      setMessage(outcome.message);
    });
  };

  const rename = (old: string) =>
    void run(async () => {
      const outcome = await renameInstance(labels ?? [], old, renames[old] ?? "", commands);
      setLabels(outcome.labels);
      setMessage(outcome.message);
      if (outcome.renamed)
        setRenames((r) => {
          const next = { ...r };
          delete next[old];
          return next;
        });
    });

  const remove = (label: string) =>
    void run(async () => {
      const outcome = await removeInstance(labels ?? [], label, commands);
      setLabels(outcome.labels);
      setMessage(outcome.message);
    });

  const launch = (label: string) => void run(async () => setMessage(await launchInstance(label, shell ? native : null)));

  return (
    <Screen title={`${placeholderDefaults.appName} Manager`} data-screen="/manager" className="manager-screen">
      <Stack gap={2}>
        <p className="manager-lead">{t("instance_manager.manager_mode_is_active_create_labeled")}</p>
        <p>
          {t("instance_manager.current_manager_label")}
          <strong data-testid="manager-label">{label ?? "manager"}</strong>
        </p>
        <form onSubmit={add} className="manager-add">
          <Row gap={1}>
            <Input
              aria-label={t("instance_manager.instance_label_for_example_bos_01")}
              placeholder={t("instance_manager.instance_label_for_example_bos_01")}
              value={newLabel}
              onChange={(e) => setNewLabel(e.target.value)}
            />
            <Button type="submit" variant="primary" iconStart={<Plus size={18} />} disabled={busy}>
              {t("instance_manager.add_instance")}
            </Button>
          </Row>
        </form>
        <p className="manager-hint">{t("instance_manager.set_instance_hint")}</p>
        <p className="manager-status" role="status">
          {message ? messageText(message) : ""}
        </p>
        {labels === null ? (
          <Stack gap={1} aria-hidden="true">
            <Skeleton shape="block" height={72} />
            <Skeleton shape="block" height={72} />
          </Stack>
        ) : labels.length === 0 ? (
          <EmptyState title={t("instance_manager.no_saved_instances_yet")} />
        ) : (
          <ul className="manager-list" aria-label={t("instance_manager.instances")}>
            {labels.map((l) => (
              <li key={l}>
                <Card padding="md">
                  <Stack gap={1}>
                    <div>
                      <h2 className="manager-row-label">{l}</h2>
                      <code className="manager-arg">{t("instance_manager.launch_arg", { label: l })}</code>
                    </div>
                    <Row gap={1} wrap>
                      <Input
                        aria-label={t("instance_manager.rename_label_of", { label: l })}
                        placeholder={t("instance_manager.rename_label")}
                        value={renames[l] ?? ""}
                        onChange={(e) => setRenames((r) => ({ ...r, [l]: e.target.value }))}
                        onKeyDown={(e) => e.key === "Enter" && rename(l)}
                      />
                      <Button onClick={() => rename(l)} disabled={busy} aria-label={t("instance_manager.rename_instance", { label: l })}>
                        {t("instance_manager.rename")}
                      </Button>
                      <Button
                        variant="primary"
                        iconStart={<Play size={16} />}
                        onClick={() => launch(l)}
                        disabled={busy}
                        aria-label={t("instance_manager.launch_instance", { label: l })}
                      >
                        {t("instance_manager.launch_child")}
                      </Button>
                      <Button
                        variant="danger"
                        iconStart={<Trash2 size={16} />}
                        onClick={() => remove(l)}
                        disabled={busy}
                        aria-label={t("instance_manager.remove_instance", { label: l })}
                      >
                        {t("instance_manager.remove")}
                      </Button>
                    </Row>
                  </Stack>
                </Card>
              </li>
            ))}
          </ul>
        )}
      </Stack>
    </Screen>
  );
}
