import { ChevronRight } from "../../kit/icons";
import type { ReactNode } from "react";
import { Card } from "../../kit";

// The account page's rows and sections.

export function AccountItem({
  label,
  value,
  onClick,
  danger,
}: {
  label: ReactNode;
  value?: ReactNode;
  onClick?: () => void;
  danger?: boolean;
}) {
  const body = (
    <span className="account-item-text">
      <span className="account-item-label">{label}</span>
      {value !== undefined && <span className="account-item-value">{value}</span>}
    </span>
  );
  if (!onClick)
    return (
      <div className="account-item" aria-disabled="true">
        {body}
      </div>
    );
  return (
    <button type="button" className="account-item" data-danger={danger ? "true" : undefined} onClick={onClick}>
      {body}
      <ChevronRight size={18} aria-hidden="true" />
    </button>
  );
}

export function AccountSection({ title, children }: { title: string; children: ReactNode }) {
  const id = `account-section-${title.replace(/\W+/g, "-").toLowerCase()}`;
  return (
    <section className="account-section" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      <Card padding="none">
        <ul className="account-list">{children}</ul>
      </Card>
    </section>
  );
}
