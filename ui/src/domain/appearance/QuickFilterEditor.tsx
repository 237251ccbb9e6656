import { GripVertical } from "lucide-react";
import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, Sheet } from "../../kit";
import { dragThreshold, dropIndex, moveQuickFilter, quickFilterView, sameList, toggleQuickFilter } from "./quickFilters";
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

interface Drag {
  index: number;
  startY: number;
  dy: number;
  moving: boolean;
  rowHeight: number;
}

// Which filters sit above a list as quick filters, and in which order.
export function QuickFilterEditor({ open, onOpenChange, chosen, offered, defaults, labelOf, hiddenWhileExploring = [], onChange }: QuickFilterEditorProps) {
  const { t } = useTranslation();
  const view = quickFilterView(chosen, offered);
  const [drag, setDrag] = useState<Drag | null>(null);
  const list = useRef<HTMLOListElement>(null);

  const hint = (key: string) => (hiddenWhileExploring.includes(key) ? t("customizability.hidden_while_exploring_another_location") : undefined);
  const move = (from: number, to: number) => {
    if (to !== from) onChange(moveQuickFilter(chosen, offered, from, to));
  };

  const onPointerDown = (index: number) => (e: PointerEvent<HTMLButtonElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    const row = e.currentTarget.closest("li");
    setDrag({ index, startY: e.clientY, dy: 0, moving: false, rowHeight: row?.getBoundingClientRect().height ?? 0 });
  };
  const onPointerMove = (e: PointerEvent<HTMLButtonElement>) => {
    if (!drag) return;
    const dy = e.clientY - drag.startY;
    setDrag({ ...drag, dy, moving: drag.moving || Math.abs(dy) >= dragThreshold });
  };
  const onPointerUp = () => {
    if (drag?.moving) move(drag.index, dropIndex(drag.index, drag.dy, drag.rowHeight, view.chosen.length));
    setDrag(null);
  };
  // The handle moves its row with the arrow keys, for whoever does not drag.
  const onHandleKey = (index: number) => (e: KeyboardEvent<HTMLButtonElement>) => {
    const to = e.key === "ArrowUp" ? index - 1 : e.key === "ArrowDown" ? index + 1 : null;
    if (to === null || to < 0 || to >= view.chosen.length) return;
    e.preventDefault();
    move(index, to);
    requestAnimationFrame(() => list.current?.querySelectorAll<HTMLButtonElement>(".qf-handle")[to]?.focus());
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
      <ol className="qf-list" ref={list}>
        {view.chosen.map((key, index) => {
          const dragged = drag?.moving && drag.index === index;
          return (
            <li
              key={key}
              className="qf-row"
              data-chosen="true"
              data-dragging={dragged || undefined}
              style={dragged ? { transform: `translateY(${drag.dy}px)` } : undefined}
            >
              <Checkbox label={labelOf(key)} description={hint(key)} checked onCheckedChange={() => onChange(toggleQuickFilter(chosen, key))} />
              <button
                type="button"
                className="qf-handle"
                aria-label={`${t("customizability.drag_to_reorder")}: ${labelOf(key)}`}
                onPointerDown={onPointerDown(index)}
                onPointerMove={onPointerMove}
                onPointerUp={onPointerUp}
                onPointerCancel={() => setDrag(null)}
                onKeyDown={onHandleKey(index)}
              >
                <GripVertical size={18} aria-hidden="true" />
              </button>
            </li>
          );
        })}
      </ol>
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
