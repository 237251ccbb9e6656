import clsx from "clsx";
import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";
import { Slot } from "radix-ui";
import { Spinner } from "./Spinner";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";
export type ButtonSize = "sm" | "md" | "lg";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  // Busy: the button keeps its width, label and focus, shows a spinner and takes no clicks
  // (nor the form submission that Enter in a field would make through it).
  loading?: boolean;
  iconStart?: ReactNode;
  iconEnd?: ReactNode;
  fullWidth?: boolean;
  // Renders the single child (e.g. a router link) with the button's look instead of a <button>.
  asChild?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({
  variant = "secondary",
  size = "md",
  loading = false,
  iconStart,
  iconEnd,
  fullWidth,
  asChild,
  className,
  children,
  disabled,
  type = "button",
  onClick,
  ...rest
}: ButtonProps) {
  const classes = clsx("k-button", fullWidth && "k-button-full", className);
  if (asChild) {
    return (
      <Slot.Root className={classes} data-variant={variant} data-size={size} onClick={onClick} {...rest}>
        {children}
      </Slot.Root>
    );
  }
  return (
    <button
      type={type}
      className={classes}
      data-variant={variant}
      data-size={size}
      data-loading={loading || undefined}
      disabled={disabled}
      aria-disabled={loading || undefined}
      aria-busy={loading || undefined}
      onClick={(event) => {
        if (loading) event.preventDefault();
        else onClick?.(event);
      }}
      {...rest}
    >
      {loading && <Spinner size="sm" label={null} className="k-button-spinner" />}
      {iconStart && <span className="k-button-icon" aria-hidden="true">{iconStart}</span>}
      <span className="k-button-label">{children}</span>
      {iconEnd && <span className="k-button-icon" aria-hidden="true">{iconEnd}</span>}
    </button>
  );
}

export interface IconButtonProps extends Omit<ButtonProps, "iconStart" | "iconEnd" | "fullWidth" | "children" | "asChild"> {
  // Required: an icon alone says nothing to a screen reader.
  label: string;
  icon: ReactNode;
}

export function IconButton({ label, icon, variant = "ghost", className, title, ...rest }: IconButtonProps) {
  return (
    <Button variant={variant} aria-label={label} title={title ?? label} className={clsx("k-icon-button", className)} {...rest}>
      <span className="k-button-icon" aria-hidden="true">{icon}</span>
    </Button>
  );
}
