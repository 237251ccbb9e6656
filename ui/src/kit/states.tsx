import clsx from "clsx";
import { CircleAlert, RotateCw } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "./Button";
import { useKitTexts } from "./texts";

export interface EmptyStateProps {
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  // Usually one Button that gets the user going ("Add a photo").
  action?: ReactNode;
  className?: string;
}

export function EmptyState({ title, description, icon, action, className }: EmptyStateProps) {
  return (
    <div className={clsx("k-state", className)}>
      {icon && (
        <div className="k-state-icon" aria-hidden="true">
          {icon}
        </div>
      )}
      <p className="k-state-title">{title}</p>
      {description && <p className="k-state-description">{description}</p>}
      {action && <div className="k-state-action">{action}</div>}
    </div>
  );
}

export interface ErrorStateProps {
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  // Shows the retry button; the state shows it busy while `retrying`.
  onRetry?: () => void;
  retrying?: boolean;
  retryLabel?: string;
  className?: string;
}

// A failed load in place of the content, with a way to try again.
export function ErrorState({ title, description, icon, onRetry, retrying, retryLabel, className }: ErrorStateProps) {
  const texts = useKitTexts();
  return (
    <div className={clsx("k-state", "k-state-error", className)} role="alert">
      <div className="k-state-icon" aria-hidden="true">
        {icon ?? <CircleAlert size={28} />}
      </div>
      <p className="k-state-title">{title}</p>
      {description && <p className="k-state-description">{description}</p>}
      {onRetry && (
        <div className="k-state-action">
          <Button variant="secondary" iconStart={<RotateCw size={16} />} loading={retrying} onClick={onRetry}>
            {retryLabel ?? texts.retry}
          </Button>
        </div>
      )}
    </div>
  );
}
