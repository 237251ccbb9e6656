import type { ReactNode } from "react";
import { useId } from "react";
import "./settings.css";

// One titled group of a settings screen: a heading over a card of rows.
export function SettingsSection({ title, id, children }: { title: ReactNode; id?: string; children: ReactNode }) {
  const headingId = useId();
  return (
    <section className="k-settings-section" id={id} aria-labelledby={headingId}>
      <h2 id={headingId} className="k-settings-heading">
        {title}
      </h2>
      <div className="k-settings-card">{children}</div>
    </section>
  );
}

// One row of a section. The id lets the settings search scroll to it and light it up.
export function SettingsRow({ id, children }: { id: string; children: ReactNode }) {
  return (
    <div className="k-settings-row" id={id}>
      {children}
    </div>
  );
}
