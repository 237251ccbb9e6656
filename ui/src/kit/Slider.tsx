import clsx from "clsx";
import type { ComponentProps } from "react";
import { Slider as SliderPrimitive } from "radix-ui";
import { useControlId } from "./Field";

// A file of its own, as Select's: the screens that use them bring their code, the first
// chunk does not.

export interface SliderProps extends Omit<ComponentProps<typeof SliderPrimitive.Root>, "children"> {
  label: string;
  // Shows the value beside the label, written by formatValue.
  showValue?: boolean;
  formatValue?: (value: number) => string;
  // One name per thumb for a range ("Minimum age", "Maximum age"); the label otherwise.
  thumbLabels?: string[];
}

export function Slider({ label, showValue, formatValue = String, thumbLabels, value, defaultValue, className, id, ...rest }: SliderProps) {
  const labelId = `${useControlId(id, "r")}-label`;
  const shown = value ?? defaultValue ?? [rest.min ?? 0];
  return (
    <div className={clsx("k-slider-field", className)}>
      <div className="k-field-head">
        <span id={labelId} className="k-label">
          {label}
        </span>
        {showValue && <span className="k-slider-value">{shown.map(formatValue).join(" – ")}</span>}
      </div>
      <SliderPrimitive.Root className="k-slider" value={value} defaultValue={defaultValue} aria-labelledby={labelId} {...rest}>
        <SliderPrimitive.Track className="k-slider-track">
          <SliderPrimitive.Range className="k-slider-range" />
        </SliderPrimitive.Track>
        {shown.map((v, i) => (
          <SliderPrimitive.Thumb key={i} className="k-slider-thumb" aria-label={thumbLabels?.[i] ?? label} aria-valuetext={formatValue(v)} />
        ))}
      </SliderPrimitive.Root>
    </div>
  );
}
