import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type Announcements,
  type DragEndEvent,
  type UniqueIdentifier,
} from "@dnd-kit/core";
import {
  SortableContext,
  horizontalListSortingStrategy,
  rectSortingStrategy,
  sortableKeyboardCoordinates,
  useSortable,
  verticalListSortingStrategy,
} from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from "react";
import { useTranslation } from "react-i18next";

// Drag to reorder, by pointer or keyboard (Space or Enter picks a row up by its handle, the
// arrow keys move it, Space or Enter drops it, Escape puts it back). The list tells its
// owner where a row went; the owner keeps the order.

const strategies = { vertical: verticalListSortingStrategy, horizontal: horizontalListSortingStrategy, grid: rectSortingStrategy };

export interface SortableListProps {
  ids: readonly string[];
  onMove(from: number, to: number): void;
  // How the rows are laid out, which decides where the arrow keys take a row.
  layout?: keyof typeof strategies;
  // What a row is called in what a screen reader hears, by its id.
  nameOf?(id: string): string;
  children: ReactNode;
}

export function SortableList({ ids, onMove, layout = "vertical", nameOf = (id) => id, children }: SortableListProps) {
  const { t } = useTranslation();
  // A few pixels of travel before a drag starts, so the buttons inside a row still click.
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 6 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const name = (id: UniqueIdentifier) => nameOf(String(id));
  const position = (id: UniqueIdentifier) => ids.indexOf(String(id)) + 1;
  const announcements: Announcements = {
    onDragStart: ({ active }) => t("common.sortable.picked_up", { name: name(active.id), position: position(active.id), count: ids.length }),
    onDragOver: ({ active, over }) =>
      over ? t("common.sortable.moved", { name: name(active.id), position: position(over.id), count: ids.length }) : undefined,
    onDragEnd: ({ active, over }) =>
      over ? t("common.sortable.dropped", { name: name(active.id), position: position(over.id), count: ids.length }) : undefined,
    onDragCancel: ({ active }) => t("common.sortable.cancelled", { name: name(active.id) }),
  };
  const end = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    const from = ids.indexOf(String(active.id));
    const to = ids.indexOf(String(over.id));
    if (from >= 0 && to >= 0) onMove(from, to);
  };
  return (
    <DndContext
      sensors={sensors}
      collisionDetection={closestCenter}
      onDragEnd={end}
      accessibility={{ announcements, screenReaderInstructions: { draggable: t("common.sortable.instructions") } }}
    >
      <SortableContext items={ids as string[]} strategy={strategies[layout]}>
        {children}
      </SortableContext>
    </DndContext>
  );
}

export interface SortableRow {
  ref: (node: HTMLElement | null) => void;
  style: CSSProperties;
  dragging: boolean;
  // Spread on the row's handle: the element a drag starts from, by pointer or keyboard.
  handle: ButtonHTMLAttributes<HTMLButtonElement> & { ref: (node: HTMLElement | null) => void };
}

// One row of a SortableList; `children` draws it with the refs and handle it is given.
export function Sortable({ id, disabled, children }: { id: string; disabled?: boolean; children(row: SortableRow): ReactNode }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id, disabled });
  return children({
    ref: setNodeRef,
    style: { transform: CSS.Translate.toString(transform), transition },
    dragging: isDragging,
    handle: { ...attributes, ...listeners, type: "button", ref: setActivatorNodeRef },
  });
}
