import { useCallback, useMemo, useState } from "react";
import type { TFunction } from "i18next";
import { dayLabel, type ThreadMessage } from "../../../domain/chat/messages";

// How a thread's messages become the rows of its list: a header for each day, and a row
// for each message that keeps its identity while the message does.

export type Item = { kind: "day"; key: string; label: string } | { kind: "message"; key: string; message: ThreadMessage };

// The heights a day header, a one-line text and a one-line tile (a sticker, an expired
// photo) are drawn at: rows are measured once drawn, and a row whose guess was right
// neither moves the rows under it nor makes the list lay itself out again.
export const estimatedHeight = (item: Item) => (item.kind === "day" ? 34 : item.message.type === "Text" ? 67 : 73);
export const itemKey = (item: Item) => item.key;

// The part of `after` that is not `before`, item for item, from either end: a send, an
// echo, an edit or an older page each change one span of a thread.
export function changedSpan<T>(before: readonly T[], after: readonly T[]): readonly T[] {
  const most = Math.min(before.length, after.length);
  let head = 0;
  while (head < most && before[head] === after[head]) head++;
  let tail = 0;
  while (tail < most - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
  return after.slice(head, after.length - tail);
}

export type KnownItem = { item: Item; calendarDay: number };

// A sent message keeps its row from the placeholder to the service's copy: keyed by the
// client id both carry, the echo updates the row drawn at the press instead of removing
// it and building and measuring a new one.
export const messageKey = (m: ThreadMessage) => (m.clientId ? `sent:${m.clientId}` : m.id);

// The rows of a thread: its messages under a header for each day. A message's item and
// calendar day are kept with the message object: an unchanged message keeps its item (its
// row is not drawn again) and its day (no date arithmetic).
export interface Layout {
  messages: readonly ThreadMessage[];
  items: Item[];
  // For each message, the index of its item and the day label it stands under.
  rowOf: number[];
  dayOf: string[];
}

// Laid out again on every change of the thread, from the first message that is not where
// the previous layout had it: a send, an echo or an incoming message changes only the end
// of what can be thousands of messages. `previous` must come from the same `known` and
// `labelOf`.
export function layOut(
  messages: readonly ThreadMessage[],
  known: WeakMap<ThreadMessage, KnownItem>,
  labelOf: (at: number) => string,
  previous: Layout | null = null,
): Layout {
  let head = 0;
  if (previous) {
    const most = Math.min(previous.messages.length, messages.length);
    while (head < most && previous.messages[head] === messages[head]) head++;
    if (head === messages.length && head === previous.messages.length) return previous;
  }
  const kept = head > 0 && previous ? previous : null;
  const items = kept ? kept.items.slice(0, kept.rowOf[head - 1] + 1) : [];
  const rowOf = kept ? kept.rowOf.slice(0, head) : [];
  const dayOf = kept ? kept.dayOf.slice(0, head) : [];
  let day = kept ? kept.dayOf[head - 1] : "";
  // A label is a function of the calendar day alone: formatting it once a day keeps a
  // long history cheap to lay out again.
  let labelledDay = kept ? (known.get(messages[head - 1])?.calendarDay ?? -1) : -1;
  let label = day;
  for (let i = head; i < messages.length; i++) {
    const m = messages[i];
    let k = known.get(m);
    if (!k) {
      const at = new Date(m.sentAt);
      k = { item: { kind: "message", key: messageKey(m), message: m }, calendarDay: at.getFullYear() * 512 + at.getMonth() * 32 + at.getDate() };
      known.set(m, k);
    }
    if (k.calendarDay !== labelledDay) {
      labelledDay = k.calendarDay;
      label = labelOf(m.sentAt);
    }
    if (label !== day) {
      day = label;
      items.push({ kind: "day", key: `day:${m.sentAt}`, label });
    }
    rowOf.push(items.length);
    dayOf.push(day);
    items.push(k.item);
  }
  return { messages, items, rowOf, dayOf };
}

// The list's rows for the pane's life: day headers are worked out against the time the
// pane opened, and each layout starts from the previous one.
export function useThreadItems(messages: readonly ThreadMessage[], t: TFunction, language: string): Item[] {
  const [now] = useState(() => Date.now());
  const known = useMemo(() => new WeakMap<ThreadMessage, KnownItem>(), []);
  const labelOf = useCallback(
    (at: number) => dayLabel(at, now, language, { today: t("chat.today"), yesterday: t("chat.yesterday") }),
    [now, language, t],
  );
  // The last layout, for the next one to start from; other labels start afresh.
  const laidOut = useMemo(() => ({ labelOf, last: null as Layout | null }), [labelOf]);
  return useMemo(() => {
    // The holder is this hook's own and changes with the labels only: keeping the last
    // layout in it is what lets the next one start where this one ends.
    // eslint-disable-next-line react-hooks/immutability
    laidOut.last = layOut(messages, known, laidOut.labelOf, laidOut.last);
    return laidOut.last.items;
  }, [messages, known, laidOut]);
}
