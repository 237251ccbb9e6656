import clsx from "clsx";
import type { CSSProperties, HTMLAttributes, Ref } from "react";

// Gaps come from the spacing scale (multiples of 8px, with 4px and 12px between).
export type Space = 0 | 0.5 | 1 | 1.5 | 2 | 3 | 4 | 5 | 6 | 8;

export function space(step: Space): string {
  return `var(--space-${String(step).replace(".", "_")})`;
}

type Align = "start" | "center" | "end" | "stretch" | "baseline";
type Justify = "start" | "center" | "end" | "between";

const justifyValues: Record<Justify, CSSProperties["justifyContent"]> = {
  start: "flex-start",
  center: "center",
  end: "flex-end",
  between: "space-between",
};
const alignValues: Record<Align, CSSProperties["alignItems"]> = {
  start: "flex-start",
  center: "center",
  end: "flex-end",
  stretch: "stretch",
  baseline: "baseline",
};

export interface FlexProps extends HTMLAttributes<HTMLDivElement> {
  gap?: Space;
  align?: Align;
  justify?: Justify;
  wrap?: boolean;
  ref?: Ref<HTMLDivElement>;
}

function flexStyle(direction: "row" | "column", { gap, align, justify, wrap }: FlexProps, style?: CSSProperties): CSSProperties {
  return {
    display: "flex",
    flexDirection: direction,
    gap: gap === undefined ? undefined : space(gap),
    alignItems: align && alignValues[align],
    justifyContent: justify && justifyValues[justify],
    flexWrap: wrap ? "wrap" : undefined,
    ...style,
  };
}

// Children one under the other.
export function Stack({ gap = 2, align, justify, wrap, style, className, ...rest }: FlexProps) {
  return <div className={clsx("k-stack", className)} style={flexStyle("column", { gap, align, justify, wrap }, style)} {...rest} />;
}

// Children side by side, in the reading direction (right to left flips them).
export function Row({ gap = 1, align = "center", justify, wrap, style, className, ...rest }: FlexProps) {
  return <div className={clsx("k-row", className)} style={flexStyle("row", { gap, align, justify, wrap }, style)} {...rest} />;
}

export interface CardProps extends HTMLAttributes<HTMLDivElement> {
  padding?: "none" | "sm" | "md" | "lg";
  // Lifted above the page with a shadow, for floating panels; flat cards sit on a border.
  elevated?: boolean;
  ref?: Ref<HTMLDivElement>;
}

export function Card({ padding = "md", elevated, className, ...rest }: CardProps) {
  return <div className={clsx("k-card", className)} data-padding={padding} data-elevated={elevated || undefined} {...rest} />;
}

// Text only screen readers read, e.g. the state of a chip.
export function VisuallyHidden({ className, ...rest }: HTMLAttributes<HTMLSpanElement>) {
  return <span className={clsx("k-visually-hidden", className)} {...rest} />;
}
