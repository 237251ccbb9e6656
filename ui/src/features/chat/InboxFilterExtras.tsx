import { CalendarRange } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button, Popover, Select, TextField } from "../../kit";
import type { InboxFilters } from "../../domain/chat/inboxModel";

type Tristate = InboxFilters["pinnedFilter"];

// The rarer inbox filters: pinned chats, and the days a chat was last active in. The dates
// are local days; the list turns them into its bounds.
export function InboxFilterExtras({ filters, onChange }: { filters: InboxFilters; onChange: (next: InboxFilters) => void }) {
  const { t } = useTranslation();
  const ranged = filters.activeFrom !== "" || filters.activeTo !== "";
  return (
    <>
      <Select
        className="chat-select"
        label={t("chat.filters.pinned")}
        value={filters.pinnedFilter}
        onValueChange={(v) => onChange({ ...filters, pinnedFilter: v as Tristate })}
        options={[
          { value: "all", label: t("chat.show_all") },
          { value: "hide", label: t("chat.filters.hide") },
          { value: "only", label: t("chat.filters.only") },
        ]}
      />
      <Popover
        label={t("chat.filters.active_between")}
        trigger={
          <Button size="sm" variant={ranged ? "primary" : "secondary"} aria-pressed={ranged} iconStart={<CalendarRange />}>
            {t("chat.filters.active_between")}
          </Button>
        }
      >
        <div className="chat-date-range">
          <TextField type="date" label={t("chat.filters.from")} value={filters.activeFrom} onChange={(e) => onChange({ ...filters, activeFrom: e.target.value })} />
          <TextField type="date" label={t("chat.filters.to")} value={filters.activeTo} onChange={(e) => onChange({ ...filters, activeTo: e.target.value })} />
        </div>
      </Popover>
    </>
  );
}
