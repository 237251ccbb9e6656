import { useQuery } from "@tanstack/react-query";
import { Download, Pencil, Plus, Trash2, Upload } from "lucide-react";
import { useRef, useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Badge, Button, Card, ConfirmDialog, EmptyState, Field, Screen, Skeleton, Stack, Switch, TextArea, showToast } from "../../kit";
import { saveToDownloads } from "../../net/downloads";
import { useDomainApi } from "../../domain/useDomainApi";
import { makeAutomationApi } from "../../domain/automation/api";
import { RuleEditor } from "./RuleEditor";
import { deleteRule, keywordCount, normaliseRule, ruleName, rulesUsingForbiddenList, saveRule, type Rule } from "../../domain/automation/rules";
import { ruleSentence } from "./sentence";
import { useAutomation } from "../../domain/automation/useAutomation";
import "./automation.css";

type T = (key: string, options?: Record<string, unknown>) => string;

function RuleCard({ rule, name, onToggle, onEdit, onDelete }: { rule: Rule; name: string; onToggle: (on: boolean) => void; onEdit: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  return (
    <li className="au-rule" data-rule={rule.id}>
      <Card padding="md">
        <Stack gap={2}>
          <Switch
            label={name}
            description={t(rule.locked ? "settings_automation.built_in_rule" : "settings_automation.custom_rule")}
            checked={rule.enabled}
            onCheckedChange={onToggle}
          />
          <p className="au-sentence">{ruleSentence(rule, t as T)}</p>
          <div className="au-rule-actions">
            <Button variant="secondary" size="sm" iconStart={<Pencil size={16} />} onClick={onEdit} aria-label={`${t("settings_automation.edit")} ${name}`}>
              {t("settings_automation.edit")}
            </Button>
            {!rule.locked && (
              <Button variant="ghost" size="sm" iconStart={<Trash2 size={16} />} onClick={onDelete} aria-label={`${t("settings_automation.delete")} ${name}`}>
                {t("settings_automation.delete")}
              </Button>
            )}
          </div>
        </Stack>
      </Card>
    </li>
  );
}

function KeywordsSection({ words, rules, names, onSave }: { words: string; rules: Rule[]; names: (r: Rule) => string; onSave: (w: string) => Promise<void> }) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState(words);
  const [base, setBase] = useState(words);
  const file = useRef<HTMLInputElement>(null);
  if (words !== base) {
    setBase(words);
    setDraft(words);
  }
  const count = keywordCount(draft);
  const users = rulesUsingForbiddenList(rules);

  const imported = async (e: ChangeEvent<HTMLInputElement>) => {
    const chosen = e.target.files?.[0];
    e.target.value = "";
    if (!chosen) return;
    try {
      setDraft((await chosen.text()).slice(0, 20_000));
      showToast(t("settings_automation.keywords_imported_click_save_to_apply"), "success");
    } catch {
      showToast(t("settings_automation.import_failed"), "error");
    }
  };
  const exported = async () => {
    try {
      await saveToDownloads("qarvo-keywords.txt", draft);
      showToast(t("settings_automation.keywords_exported"), "success");
    } catch {
      showToast(t("settings_automation.export_failed"), "error");
    }
  };

  return (
    <section className="au-section" aria-labelledby="au-keywords">
      <h2 id="au-keywords" className="au-heading">
        {t("settings_automation.forbidden_keywords")}
      </h2>
      <Card padding="md">
        <Stack gap={3}>
          <Field
            label={t("settings_automation.forbidden_keywords")}
            hint={`${t("settings_automation.separate_keywords_with_commas_or_new")} ${count === 1 ? t("settings_automation.count_keyword", { count }) : t("settings_automation.count_keywords", { count })}`}
          >
            <TextArea value={draft} rows={5} maxLength={20_000} placeholder={t("settings_automation.keywords_hint")} onChange={(e) => setDraft(e.target.value)} />
          </Field>
          <div className="au-rule-actions">
            <Button onClick={() => void onSave(draft).then(() => showToast(t("settings_automation.keyword_list_updated"), "success"))} disabled={draft === words}>
              {t("settings_automation.save_keyword_list")}
            </Button>
            <Button variant="secondary" iconStart={<Upload size={16} />} onClick={() => file.current?.click()}>
              {t("settings_automation.import_txt")}
            </Button>
            <Button variant="secondary" iconStart={<Download size={16} />} onClick={() => void exported()}>
              {t("settings_automation.export_txt")}
            </Button>
            <input ref={file} type="file" accept=".txt,text/plain" hidden onChange={(e) => void imported(e)} data-testid="keyword-file" />
          </div>
          <div>
            <h3 className="au-subheading">{t("settings_automation.used_by")}</h3>
            {users.length === 0 ? (
              <p className="au-muted">{t("settings_automation.no_rule_uses_this_list_yet")}</p>
            ) : (
              <ul className="au-used-by">
                {users.map((r) => (
                  <li key={r.id}>{names(r)}</li>
                ))}
              </ul>
            )}
          </div>
        </Stack>
      </Card>
    </section>
  );
}

// "/settings/automation": the rules as cards with their sentence, the rule editor, and
// the forbidden keyword list.
export default function AutomationScreen() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const api = useDomainApi(makeAutomationApi);
  const { sync, view } = useAutomation();
  const [editing, setEditing] = useState<Rule | null>(null);
  const [deleting, setDeleting] = useState<Rule | null>(null);
  const albums = useQuery({ queryKey: ["my-albums"], queryFn: () => api.getMyAlbums(), staleTime: 60_000, enabled: editing !== null });

  const names = (r: Rule) => ruleName(r, i18n.language, (k) => (i18n.exists(k) ? String(t(k)) : null)) || t("settings_automation.unnamed_rule");
  const change = async (rules: Rule[], forbiddenWords = view?.forbiddenWords ?? "") => {
    if (sync) await sync.change({ rules, forbiddenWords });
  };

  return (
    <Screen
      title={
        <span className="au-title">
          {t("settings_automation.automation_rules")} <Badge tone="warning">{t("settings_automation.experimental")}</Badge>
        </span>
      }
      data-screen="/settings/automation"
      onBack={() => void navigate("/settings")}
      toolbar={<p className="au-muted">{t("settings_automation.intro")}</p>}
      actions={
        <Button iconStart={<Plus size={16} />} onClick={() => setEditing(normaliseRule({ name: "", actions: [] }))} disabled={!view}>
          {t("settings_automation.new_rule")}
        </Button>
      }
    >
      {!view ? (
        <Stack gap={3} aria-busy="true">
          <Skeleton height={96} />
          <Skeleton height={96} />
        </Stack>
      ) : (
        <Stack gap={5}>
          {view.rules.length === 0 ? (
            <EmptyState title={t("settings_automation.no_rules")} description={t("settings_automation.no_rules_hint")} />
          ) : (
            <ul className="au-rules" aria-label={t("settings_automation.automation_rules")}>
              {view.rules.map((rule) => (
                <RuleCard
                  key={rule.id}
                  rule={rule}
                  name={names(rule)}
                  onToggle={(on) => void change(view.rules.map((r) => (r.id === rule.id ? { ...r, enabled: on } : r)))}
                  onEdit={() => setEditing(rule)}
                  onDelete={() => setDeleting(rule)}
                />
              ))}
            </ul>
          )}
          <KeywordsSection words={view.forbiddenWords} rules={view.rules} names={names} onSave={(w) => change(view.rules, w)} />
        </Stack>
      )}
      {editing && (
        <RuleEditor
          key={editing.id}
          rule={editing}
          albums={albums.data ?? []}
          onCancel={() => setEditing(null)}
          onSave={(rule) => {
            setEditing(null);
            void change(saveRule(view?.rules ?? [], rule)).then(() => showToast(t("settings_automation.automation_saved"), "success"));
          }}
        />
      )}
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(open) => !open && setDeleting(null)}
        title={deleting ? names(deleting) : ""}
        description={t("settings_automation.this_automation_will_be_permanently_deleted")}
        confirmLabel={t("settings_automation.delete")}
        cancelLabel={t("settings_automation.cancel")}
        danger
        onConfirm={() => {
          const target = deleting;
          setDeleting(null);
          if (!target || target.locked) return;
          void change(deleteRule(view?.rules ?? [], target.id)).then(() => showToast(t("settings_automation.automation_deleted"), "success"));
        }}
      />
    </Screen>
  );
}
