import { GripVertical } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, Sheet } from "../../kit";
import { Sortable, SortableList } from "../../kit/Sortable";
import { moveQuickFilter, quickFilterView, sameList, toggleQuickFilter } from "./quickFilters";
import "./appearance.css";

export interface QuickFilterEditorProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  // The user's stored choice, in order.
  chosen: readonly string[];
  // The filters the list offers at the moment, in the order they are listed when unchosen.
  offered: readonly string[];
  defaults: readonly string[];
  labelOf(key: string): string;
  // Filters that do nothing while another location is explored.
  hiddenWhileExploring?: readonly string[];
  // Every change is stored at once.
  onChange(next: string[]): void;
}

// Which filters sit above a list as quick filters, and in which order.
export function QuickFilterEditor({ open, onOpenChange, chosen, offered, defaults, labelOf, hiddenWhileExploring = [], onChange }: QuickFilterEditorProps) {
  const { t } = useTranslation();
  const view = quickFilterView(chosen, offered);
  const hint = (key: string) => (hiddenWhileExploring.includes(key) ? t("customizability.hidden_while_exploring_another_location") : undefined);
  const move = (from: number, to: number) => {
    if (to !== from) onChange(moveQuickFilter(chosen, offered, from, to));
  };

  return (
    <Sheet
      open={open}
      onOpenChange={onOpenChange}
      side="end"
      title={t("customizability.quick_filters")}
      description={t("customizability.choose_which_filters_appear_as_quick")}
      footer={
        <>
          <Button variant="secondary" disabled={sameList(chosen, defaults)} onClick={() => onChange([...defaults])}>
            {t("customizability.reset")}
          </Button>
          <Button variant="primary" onClick={() => onOpenChange(false)}>
            {t("customizability.done")}
          </Button>
        </>
      }
    >
      {/* The chosen filters are dragged into order by their handles, by pointer or keyboard. */}
      <SortableList ids={view.chosen} onMove={move} nameOf={labelOf}>
        <ol className="qf-list">
          {view.chosen.map((key) => (
            <Sortable key={key} id={key}>
              {(row) => (
                <li ref={row.ref} style={row.style} className="qf-row" data-chosen="true" data-dragging={row.dragging || undefined}>
                  <Checkbox label={labelOf(key)} description={hint(key)} checked onCheckedChange={() => onChange(toggleQuickFilter(chosen, key))} />
                  <button {...row.handle} className="qf-handle" aria-label={`${t("customizability.drag_to_reorder")}: ${labelOf(key)}`}>
                    <GripVertical size={18} aria-hidden="true" />
                  </button>
                </li>
              )}
            </Sortable>
          ))}
        </ol>
      </SortableList>
      {view.chosen.length > 0 && view.others.length > 0 && <hr className="qf-divider" />}
      <ul className="qf-list">
        {view.others.map((key) => (
          <li key={key} className="qf-row">
            <Checkbox label={labelOf(key)} description={hint(key)} checked={false} onCheckedChange={() => onChange(toggleQuickFilter(chosen, key))} />
          </li>
        ))}
      </ul>
    </Sheet>
  );
}
