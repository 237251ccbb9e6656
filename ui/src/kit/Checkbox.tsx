import clsx from "clsx";
import { Check, Minus } from "lucide-react";
import type { ComponentProps, ReactNode } from "react";
import { Checkbox as CheckboxPrimitive } from "radix-ui";
import { describedByIds, fieldIds, useControlId } from "./Field";

export interface CheckboxProps extends Omit<ComponentProps<typeof CheckboxPrimitive.Root>, "children"> {
  label: ReactNode;
  description?: ReactNode;
  error?: ReactNode;
}

// A checkbox with its label beside it; "indeterminate" as the checked value draws a dash.
export function Checkbox({ label, description, error, id, className, ...rest }: CheckboxProps) {
  const controlId = useControlId(id, "c");
  const ids = fieldIds(controlId);
  const hasError = Boolean(error);
  return (
    <div className={clsx("k-check", className)} data-invalid={hasError || undefined}>
      <CheckboxPrimitive.Root
        id={controlId}
        className="k-check-box"
        aria-describedby={describedByIds(controlId, Boolean(description), hasError)}
        aria-invalid={hasError || undefined}
        {...rest}
      >
        <CheckboxPrimitive.Indicator className="k-check-indicator">
          {rest.checked === "indeterminate" ? <Minus size={14} strokeWidth={3} /> : <Check size={14} strokeWidth={3} />}
        </CheckboxPrimitive.Indicator>
      </CheckboxPrimitive.Root>
      <div className="k-check-text">
        <label htmlFor={controlId} className="k-check-label">
          {label}
        </label>
        {description && (
          <p id={ids.hint} className="k-field-hint">
            {description}
          </p>
        )}
        {hasError && (
          <p id={ids.error} className="k-field-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </div>
  );
}
