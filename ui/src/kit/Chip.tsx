import clsx from "clsx";
import { Check, Circle, X } from "lucide-react";
import type { HTMLAttributes, ReactNode } from "react";

export type ChipState = "neutral" | "met" | "unmet" | "failed";

export interface ChipProps extends HTMLAttributes<HTMLSpanElement> {
  // met/unmet track a requirement as the user types (a password rule); failed is a rule
  // the value broke when it was checked.
  state?: ChipState;
  icon?: ReactNode;
  // Read out before the text so the state is not told by colour and icon alone, e.g. "Met:".
  stateLabel?: string;
}

const stateIcons: Record<ChipState, ReactNode> = {
  neutral: null,
  met: <Check size={14} strokeWidth={2.5} />,
  unmet: <Circle size={10} strokeWidth={2.5} />,
  failed: <X size={14} strokeWidth={2.5} />,
};

export function Chip({ state = "neutral", icon, stateLabel, className, children, ...rest }: ChipProps) {
  const shown = icon ?? stateIcons[state];
  return (
    <span className={clsx("k-chip", className)} data-state={state} {...rest}>
      {shown && (
        <span className="k-chip-icon" aria-hidden="true">
          {shown}
        </span>
      )}
      {stateLabel && <span className="k-visually-hidden">{stateLabel} </span>}
      {children}
    </span>
  );
}
