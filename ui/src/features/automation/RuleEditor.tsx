import { Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, IconButton, Field, Menu, MenuItem, RadioGroup, Select, Sheet, Stack, TextArea, TextField } from "../../kit";
import {
  defaultAge,
  delayChoices,
  editorProblem,
  handleConditionTypes,
  keywordConditionTypes,
  normaliseRule,
  offersMessageKeyword,
  triggerTypes,
  withTriggers,
  type Action,
  type Condition,
  type ConditionType,
  type Rule,
  type Trigger,
} from "../../domain/automation/rules";
import { conditionPhrase, delayLabel } from "./sentence";

type T = (key: string, options?: Record<string, unknown>) => string;

const fieldOf = (type: string) => type.replace(/_contains_keyword$/, "");
const networkOf: Record<string, string> = { has_x_handle: "X", has_instagram_handle: "Instagram", has_facebook_handle: "Facebook", has_onlyfans_handle: "OnlyFans", has_justforfans_handle: "JustForFans" };

function conditionLabel(type: ConditionType, t: T): string {
  if (type === "profile_picture" || type === "age_above" || type === "age_below") return t(`settings_automation.condition_types.${type}`);
  if ((handleConditionTypes as readonly string[]).includes(type)) return t("settings_automation.sentence.has_handle", { network: networkOf[type] }).replace(/^sender /, "");
  return t(`settings_automation.fields.${fieldOf(type)}.label`);
}

function newCondition(type: ConditionType): Condition {
  return normaliseRule({ id: "x", conditions: [{ type, value: defaultAge, has: true }] }).conditions[0];
}

function newAction(type: Action["type"]): Action {
  return normaliseRule({ id: "x", actions: [{ type, text: "", delaySeconds: null }] }).actions[0];
}

const triggerKey: Record<Trigger, string> = {
  new_chat: "settings_automation.sentence.new_chat",
  tap_received: "settings_automation.sentence.tap_received",
  message_received: "settings_automation.sentence.message_received",
};

function ConditionRow({ condition, onChange, t }: { condition: Condition; onChange: (c: Condition) => void; t: T }) {
  switch (condition.type) {
    case "age_above":
    case "age_below":
      return (
        <TextField
          label={conditionLabel(condition.type, t)}
          type="number"
          min={18}
          max={99}
          value={String(condition.value)}
          onChange={(e) => onChange({ ...condition, value: Number(e.target.value) || defaultAge })}
        />
      );
    case "profile_picture":
    case "has_x_handle":
    case "has_instagram_handle":
    case "has_facebook_handle":
    case "has_onlyfans_handle":
    case "has_justforfans_handle":
      return (
        <RadioGroup
          label={conditionLabel(condition.type, t)}
          orientation="horizontal"
          value={condition.has ? "has" : "not"}
          onValueChange={(v) => onChange({ ...condition, has: v === "has" })}
          options={[
            { value: "has", label: t("settings_automation.has") },
            { value: "not", label: t("settings_automation.has_not") },
          ]}
        />
      );
    default:
      return (
        <Stack gap={2}>
          <RadioGroup
            label={conditionLabel(condition.type, t)}
            orientation="horizontal"
            value={condition.negate ? "not" : "has"}
            onValueChange={(v) => onChange({ ...condition, negate: v === "not" })}
            options={[
              { value: "has", label: t("settings_automation.contains") },
              { value: "not", label: t("settings_automation.doesnt_contain") },
            ]}
          />
          <RadioGroup
            label={t("settings_automation.keywords")}
            orientation="horizontal"
            value={condition.useForbiddenList ? "list" : "custom"}
            onValueChange={(v) => onChange({ ...condition, useForbiddenList: v === "list" })}
            options={[
              { value: "custom", label: t("settings_automation.custom") },
              { value: "list", label: t("settings_automation.forbidden_keywords") },
            ]}
          />
          {!condition.useForbiddenList && (
            <TextField
              label={t("settings_automation.keywords")}
              value={condition.keywords}
              placeholder={t("settings_automation.keywords_hint")}
              onChange={(e) => onChange({ ...condition, keywords: e.target.value })}
            />
          )}
        </Stack>
      );
  }
}

function ActionRow({ action, onChange, albums, t }: { action: Action; onChange: (a: Action) => void; albums: { id: string; name?: string | null }[]; t: T }) {
  if (action.type === "block") return <p className="au-action-title">{t("settings_automation.action_types.block")}</p>;
  if (action.type === "share_album")
    return albums.length === 0 ? (
      <p className="au-muted">{t("settings_automation.no_albums")}</p>
    ) : (
      <Select
        label={t("settings_automation.album")}
        value={action.albumId || undefined}
        onValueChange={(id) => onChange({ ...action, albumId: id, albumName: albums.find((a) => a.id === id)?.name ?? "" })}
        options={albums.map((a) => ({ value: a.id, label: a.name ?? a.id }))}
      />
    );
  return (
    <Stack gap={2}>
      <Field label={t("settings_automation.message_text")}>
        <TextArea value={action.text} maxLength={5000} rows={3} onChange={(e) => onChange({ ...action, text: e.target.value })} />
      </Field>
      <Select
        label={t("settings_automation.delay")}
        hint={action.delaySeconds === null ? t("settings_automation.automatic_waits_a_few_seconds_longer") : undefined}
        value={action.delaySeconds === null ? "auto" : String(action.delaySeconds)}
        onValueChange={(v) => onChange({ ...action, delaySeconds: v === "auto" ? null : Number(v) })}
        options={delayChoices.map((d) => ({ value: d === null ? "auto" : String(d), label: delayLabel(d, t) }))}
      />
      {action.delaySeconds !== 0 && (
        <Checkbox label={t("settings_automation.show_typing_first")} checked={action.typing} onCheckedChange={(on) => onChange({ ...action, typing: on === true })} />
      )}
    </Stack>
  );
}

export interface RuleEditorProps {
  rule: Rule;
  albums: { id: string; name?: string | null }[];
  onCancel: () => void;
  onSave: (rule: Rule) => void;
}

// The rule editor sheet: name, triggers, conditions and actions; saving checks the rule
// is complete first. Mounted afresh for each opening, so a cancelled edit leaves nothing.
export function RuleEditor({ rule, albums, onCancel, onSave }: RuleEditorProps) {
  const { t } = useTranslation();
  const tt = t as T;
  const [draft, setDraft] = useState<Rule>(rule);
  const [problem, setProblem] = useState<string | null>(null);

  const change = (next: Partial<Rule>) => setDraft({ ...draft, ...next });
  const toggleTrigger = (trigger: Trigger, on: boolean) => {
    const triggers = on ? triggerTypes.filter((x) => x === trigger || draft.triggers.includes(x)) : draft.triggers.filter((x) => x !== trigger);
    if (triggers.length === 0) return;
    setDraft(withTriggers(draft, triggers));
  };
  const conditionTypes: ConditionType[] = [
    "profile_picture",
    "age_above",
    "age_below",
    ...keywordConditionTypes.filter((k) => k !== "message_contains_keyword" || offersMessageKeyword(draft.triggers)),
    ...handleConditionTypes,
  ];
  const save = () => {
    const clean = normaliseRule(draft);
    const key = editorProblem(clean);
    if (key) return setProblem(t(key));
    onSave(clean);
  };

  return (
    <Sheet
      open
      onOpenChange={(open) => !open && onCancel()}
      title={t(rule.name ? "settings_automation.edit_rule" : "settings_automation.new_rule")}
      footer={
        <div className="au-sheet-footer">
          {problem && (
            <p className="au-problem" role="alert">
              {problem}
            </p>
          )}
          <Button variant="ghost" onClick={onCancel}>
            {t("settings_automation.cancel")}
          </Button>
          <Button onClick={save}>{t("settings_automation.save")}</Button>
        </div>
      }
    >
      <Stack gap={4} className="au-editor">
        <TextField label={t("settings_automation.name")} value={draft.name} maxLength={200} onChange={(e) => change({ name: e.target.value })} />
        <fieldset className="au-fieldset">
          <legend>{t("settings_automation.triggers")}</legend>
          {triggerTypes.map((trigger) => (
            <Checkbox key={trigger} label={t(triggerKey[trigger])} checked={draft.triggers.includes(trigger)} onCheckedChange={(on) => toggleTrigger(trigger, on === true)} />
          ))}
        </fieldset>
        <fieldset className="au-fieldset">
          <legend>{t("settings_automation.conditions")}</legend>
          {draft.conditions.length > 1 && (
            <RadioGroup
              label={t("settings_automation.conditions")}
              hideLabel
              orientation="horizontal"
              value={draft.matchMode}
              onValueChange={(v) => change({ matchMode: v === "any" ? "any" : "all" })}
              options={[
                { value: "all", label: t("settings_automation.if_every_condition") },
                { value: "any", label: t("settings_automation.if_any_condition") },
              ]}
            />
          )}
          {draft.conditions.map((c, i) => (
            <div className="au-item" key={i}>
              <div className="au-item-body">
                <ConditionRow t={tt} condition={c} onChange={(next) => change({ conditions: draft.conditions.map((x, j) => (j === i ? next : x)) })} />
              </div>
              <IconButton
                label={`${t("settings_automation.remove")}: ${conditionPhrase(c, tt)}`}
                icon={<Trash2 size={16} />}
                onClick={() => change({ conditions: draft.conditions.filter((_, j) => j !== i) })}
              />
            </div>
          ))}
          {draft.conditions.length < 30 && (
            <Menu
              trigger={
                <Button variant="secondary" size="sm" iconStart={<Plus size={16} />}>
                  {t("settings_automation.add_condition")}
                </Button>
              }
            >
              {conditionTypes.map((type) => (
                <MenuItem key={type} onSelect={() => change({ conditions: [...draft.conditions, newCondition(type)] })}>
                  {conditionLabel(type, tt)}
                </MenuItem>
              ))}
            </Menu>
          )}
        </fieldset>
        <fieldset className="au-fieldset">
          <legend>{t("settings_automation.actions")}</legend>
          {draft.actions.map((a, i) => (
            <div className="au-item" key={i}>
              <div className="au-item-body">
                <ActionRow t={tt} action={a} albums={albums} onChange={(next) => change({ actions: draft.actions.map((x, j) => (j === i ? next : x)) })} />
              </div>
              <IconButton
                label={`${t("settings_automation.remove")}: ${t(`settings_automation.action_types.${a.type}`)}`}
                icon={<Trash2 size={16} />}
                onClick={() => change({ actions: draft.actions.filter((_, j) => j !== i) })}
              />
            </div>
          ))}
          {draft.actions.length < 10 && (
            <Menu
              trigger={
                <Button variant="secondary" size="sm" iconStart={<Plus size={16} />}>
                  {t("settings_automation.add_action")}
                </Button>
              }
            >
              {(["block", "send_message", "share_album"] as const).map((type) => (
                <MenuItem key={type} onSelect={() => change({ actions: [...draft.actions, newAction(type)] })}>
                  {t(`settings_automation.action_types.${type}`)}
                </MenuItem>
              ))}
            </Menu>
          )}
        </fieldset>
      </Stack>
    </Sheet>
  );
}
