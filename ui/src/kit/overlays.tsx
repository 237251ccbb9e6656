import clsx from "clsx";
import { X } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { AlertDialog, Dialog as DialogPrimitive, Popover as PopoverPrimitive, Tooltip as TooltipPrimitive } from "radix-ui";
import { Button } from "./Button";
import { useKitTexts } from "./texts";

// Where the focus goes when a modal closes: back to the control that opened it. The
// primitive returns it only to its own trigger, so a modal opened from elsewhere (a menu
// item, a card, a shortcut) dropped it on the page body. When that control has gone, the
// primitive's own choice stands.
function useReturnFocus() {
  const opener = useRef<HTMLElement | null>(null);
  return {
    onOpenAutoFocus: () => {
      const active = document.activeElement;
      opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
    },
    onCloseAutoFocus: (e: Event) => {
      const to = opener.current;
      opener.current = null;
      if (!to?.isConnected) return;
      e.preventDefault();
      to.focus({ preventScroll: true });
    },
  };
}

interface ModalBase {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  // An element that opens it (wrapped as the trigger, so it gets the right ARIA state).
  trigger?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  // Buttons along the bottom, the main one last.
  footer?: ReactNode;
  className?: string;
}

function CloseButton() {
  const texts = useKitTexts();
  return (
    <DialogPrimitive.Close className="k-modal-close" aria-label={texts.close}>
      <X size={18} aria-hidden="true" />
    </DialogPrimitive.Close>
  );
}

export interface DialogProps extends ModalBase {
  size?: "sm" | "md" | "lg";
  // Hide the corner close button when the footer already has the way out.
  hideClose?: boolean;
}

// A centred modal: focus is trapped inside, Escape and the backdrop close it, and focus
// returns to what opened it.
export function Dialog({ open, defaultOpen, onOpenChange, trigger, title, description, children, footer, size = "md", hideClose, className }: DialogProps) {
  const returnFocus = useReturnFocus();
  return (
    <DialogPrimitive.Root open={open} defaultOpen={defaultOpen} onOpenChange={onOpenChange}>
      {trigger && <DialogPrimitive.Trigger asChild>{trigger}</DialogPrimitive.Trigger>}
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="k-overlay" />
        <DialogPrimitive.Content
          className={clsx("k-dialog", className)}
          data-size={size}
          {...returnFocus}
          {...(description ? {} : { "aria-describedby": undefined })}
        >
          <div className="k-modal-head">
            <DialogPrimitive.Title className="k-modal-title">{title}</DialogPrimitive.Title>
          </div>
          {description && <DialogPrimitive.Description className="k-modal-description">{description}</DialogPrimitive.Description>}
          {children && <div className="k-modal-body">{children}</div>}
          {footer && <div className="k-modal-footer">{footer}</div>}
          {/* Last in order, so opening the dialog focuses its first field rather than the way out. */}
          {!hideClose && <CloseButton />}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export type SheetSide = "start" | "end" | "bottom";

export interface SheetProps extends ModalBase {
  // start/end follow the reading direction; bottom rises from the bottom edge.
  side?: SheetSide;
}

// A panel that slides in from an edge, modal like a dialog.
export function Sheet({ open, defaultOpen, onOpenChange, trigger, title, description, children, footer, side = "end", className }: SheetProps) {
  const returnFocus = useReturnFocus();
  return (
    <DialogPrimitive.Root open={open} defaultOpen={defaultOpen} onOpenChange={onOpenChange}>
      {trigger && <DialogPrimitive.Trigger asChild>{trigger}</DialogPrimitive.Trigger>}
      {/* The body named at once: left to itself the portal waits a commit for it, and a
          sheet drawn ahead out of sight (whose effects wait until it is shown) would hold
          none of its content. */}
      <DialogPrimitive.Portal container={document.body}>
        <DialogPrimitive.Overlay className="k-overlay" />
        <DialogPrimitive.Content
          className={clsx("k-sheet", className)}
          data-side={side}
          {...returnFocus}
          {...(description ? {} : { "aria-describedby": undefined })}
        >
          {side === "bottom" && <div className="k-sheet-grip" aria-hidden="true" />}
          <div className="k-modal-head">
            <DialogPrimitive.Title className="k-modal-title">{title}</DialogPrimitive.Title>
          </div>
          {description && <DialogPrimitive.Description className="k-modal-description">{description}</DialogPrimitive.Description>}
          <div className="k-modal-body k-sheet-body">{children}</div>
          {footer && <div className="k-modal-footer">{footer}</div>}
          <CloseButton />
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export interface ConfirmDialogProps extends Omit<ModalBase, "footer" | "children"> {
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  onConfirm: () => void;
  // The confirm button in the danger colour, for what cannot be undone.
  danger?: boolean;
  // While the confirmed action runs: the button shows busy.
  confirming?: boolean;
  // While what the dialog asks for is incomplete (a code to type): the button can't be used.
  confirmDisabled?: boolean;
  // False keeps the dialog open after the confirm button (the owner closes it through
  // `open` once the action has finished, or shows its error inside).
  closeOnConfirm?: boolean;
  children?: ReactNode;
}

// A question that must be answered: no backdrop click closes it, and the cancel button
// has the focus first, so Enter never confirms by accident.
export function ConfirmDialog({
  open,
  defaultOpen,
  onOpenChange,
  trigger,
  title,
  description,
  children,
  confirmLabel,
  cancelLabel,
  onConfirm,
  danger,
  confirming,
  confirmDisabled,
  closeOnConfirm = true,
  className,
}: ConfirmDialogProps) {
  const returnFocus = useReturnFocus();
  const confirm = (
    <Button variant={danger ? "danger" : "primary"} loading={confirming} disabled={confirmDisabled} onClick={() => onConfirm()}>
      {confirmLabel}
    </Button>
  );
  return (
    <AlertDialog.Root open={open} defaultOpen={defaultOpen} onOpenChange={onOpenChange}>
      {trigger && <AlertDialog.Trigger asChild>{trigger}</AlertDialog.Trigger>}
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="k-overlay" />
        <AlertDialog.Content className={clsx("k-dialog", className)} data-size="sm" {...returnFocus} {...(description ? {} : { "aria-describedby": undefined })}>
          <div className="k-modal-head">
            <AlertDialog.Title className="k-modal-title">{title}</AlertDialog.Title>
          </div>
          {description && <AlertDialog.Description className="k-modal-description">{description}</AlertDialog.Description>}
          {children && <div className="k-modal-body">{children}</div>}
          <div className="k-modal-footer">
            <AlertDialog.Cancel asChild>
              <Button variant="secondary">{cancelLabel}</Button>
            </AlertDialog.Cancel>
            {closeOnConfirm ? <AlertDialog.Action asChild>{confirm}</AlertDialog.Action> : confirm}
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

export interface PopoverProps {
  trigger: ReactNode;
  children: ReactNode;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  side?: "top" | "right" | "bottom" | "left";
  align?: "start" | "center" | "end";
  // Names the popover for screen readers when its content has no heading.
  label?: string;
  className?: string;
}

// Non-modal floating content anchored to its trigger; Escape and a click outside close it.
export function Popover({ trigger, children, open, onOpenChange, side = "bottom", align = "center", label, className }: PopoverProps) {
  return (
    <PopoverPrimitive.Root open={open} onOpenChange={onOpenChange}>
      <PopoverPrimitive.Trigger asChild>{trigger}</PopoverPrimitive.Trigger>
      <PopoverPrimitive.Portal>
        <PopoverPrimitive.Content className={clsx("k-popover", className)} side={side} align={align} sideOffset={6} collisionPadding={8} aria-label={label}>
          {children}
        </PopoverPrimitive.Content>
      </PopoverPrimitive.Portal>
    </PopoverPrimitive.Root>
  );
}

export interface TooltipProps {
  content: ReactNode;
  // One focusable element (a button): the tooltip shows on its hover and keyboard focus.
  children: ReactNode;
  side?: "top" | "right" | "bottom" | "left";
}

// A short label for an icon-only control. Never the only place something important is said:
// touch screens have no hover.
export function Tooltip({ content, children, side = "top" }: TooltipProps) {
  return (
    <TooltipPrimitive.Provider delayDuration={500}>
      <TooltipPrimitive.Root>
        <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal>
          <TooltipPrimitive.Content className="k-tooltip" side={side} sideOffset={6} collisionPadding={8}>
            {content}
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}
