import clsx from "clsx";
import { CircleAlert, CircleCheck, Info, TriangleAlert, X } from "lucide-react";
import type { HTMLAttributes, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { localNumber } from "../i18n/bidi";
import { useKitTexts } from "./texts";

export type Tone = "neutral" | "info" | "success" | "warning" | "danger";

const toneIcons: Record<Tone, ReactNode> = {
  neutral: <Info size={18} />,
  info: <Info size={18} />,
  success: <CircleCheck size={18} />,
  warning: <TriangleAlert size={18} />,
  danger: <CircleAlert size={18} />,
};

export interface BannerProps {
  tone?: Tone;
  title?: ReactNode;
  children?: ReactNode;
  icon?: ReactNode;
  // A button or link at the end ("Verify now").
  action?: ReactNode;
  onDismiss?: () => void;
  className?: string;
}

// A message across the top of a screen or section. Danger banners interrupt screen
// readers; the others wait their turn.
export function Banner({ tone = "info", title, children, icon, action, onDismiss, className }: BannerProps) {
  const texts = useKitTexts();
  return (
    <div className={clsx("k-banner", className)} data-tone={tone} role={tone === "danger" ? "alert" : "status"}>
      <span className="k-banner-icon" aria-hidden="true">
        {icon ?? toneIcons[tone]}
      </span>
      <div className="k-banner-text">
        {title && <p className="k-banner-title">{title}</p>}
        {children && <div className="k-banner-body">{children}</div>}
      </div>
      {action && <div className="k-banner-action">{action}</div>}
      {onDismiss && (
        <button type="button" className="k-banner-dismiss" aria-label={texts.close} onClick={onDismiss}>
          <X size={16} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

// What a count badge shows: nothing for none, the count up to the cap, then the cap and "+".
// In the language's digits, as Intl writes them (Arabic-Indic in Arabic).
export function badgeText(count: number, max = 99, lng?: string): string {
  if (!Number.isFinite(count) || count <= 0) return "";
  const whole = Math.floor(count);
  return whole > max ? `${localNumber(max, lng)}+` : localNumber(whole, lng);
}

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: Tone | "accent";
  // A number shown as badgeText; a badge with a count of 0 renders nothing.
  count?: number;
  max?: number;
  // A bare dot (news without a count); give it an aria-label or a label nearby.
  dot?: boolean;
  // Says what the badge means ("3 unread"); the badge is then one image to screen readers.
  "aria-label"?: string;
}

export function Badge({ tone = "neutral", count, max, dot, className, children, ...rest }: BadgeProps) {
  const { i18n } = useTranslation();
  if (count !== undefined && badgeText(count, max) === "" && !children) return null;
  return (
    <span className={clsx("k-badge", dot && "k-badge-dot", className)} data-tone={tone} role={rest["aria-label"] ? "img" : undefined} {...rest}>
      {dot ? null : (children ?? badgeText(count ?? 0, max, i18n.language))}
    </span>
  );
}
