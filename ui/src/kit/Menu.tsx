import clsx from "clsx";
import { Check, MoreHorizontal } from "lucide-react";
import { useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { DropdownMenu } from "radix-ui";
import { IconButton, type ButtonSize } from "./Button";

export interface MenuProps {
  // One button that opens the menu.
  trigger: ReactNode;
  children: ReactNode;
  align?: "start" | "center" | "end";
  side?: "top" | "right" | "bottom" | "left";
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

// A dropdown of actions: arrow keys move, typing a letter jumps, Escape closes and
// returns focus to the trigger.
export function Menu({ trigger, children, align = "end", side = "bottom", open, onOpenChange }: MenuProps) {
  return (
    // Not modal: a modal menu hides the page from screen readers while it stays focusable behind.
    <DropdownMenu.Root open={open} onOpenChange={onOpenChange} modal={false}>
      <DropdownMenu.Trigger asChild>{trigger}</DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="k-menu" align={align} side={side} sideOffset={6} collisionPadding={8}>
          {children}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export interface ActionsMenuProps {
  // The button's name, e.g. "Actions for Sam".
  label: string;
  // The items, or what makes them once the menu first opens: a row drawn while a long list
  // scrolls then looks up none of their labels.
  children: ReactNode | (() => ReactNode);
  icon?: ReactNode;
  // Instead of `icon`, a class that draws the icon with a stylesheet mask: the closed
  // button is then drawn bare, without the wrapper an icon gets, for lists that draw it
  // on thousands of rows.
  glyph?: string;
  size?: ButtonSize;
  className?: string;
  align?: "start" | "center" | "end";
}

// A "more" button with its menu, for lists that draw it on every row. A menu's machinery
// (its providers, positioning and listeners on the document) costs more to mount than a
// row itself, so the button stands alone until it is first pressed; then the menu takes
// over, opened by that press, and stays for the row's life.
export function ActionsMenu({ label, children, icon = <MoreHorizontal />, glyph, size = "sm", className, align }: ActionsMenuProps) {
  const [open, setOpen] = useState<boolean | null>(null);
  if (open === null) {
    const opening = {
      "aria-haspopup": "menu",
      "aria-expanded": false,
      "data-state": "closed",
      // As the menu's own button opens: a primary press without Ctrl, or Enter, Space or
      // the down arrow; the default is kept from moving the focus away from the menu.
      onPointerDown: (e: PointerEvent) => {
        if (e.button !== 0 || e.ctrlKey) return;
        e.preventDefault();
        setOpen(true);
      },
      onKeyDown: (e: KeyboardEvent) => {
        if (e.key !== "Enter" && e.key !== " " && e.key !== "ArrowDown") return;
        e.preventDefault();
        setOpen(true);
      },
    } as const;
    if (glyph)
      return (
        // The kit's icon button as it is drawn, less the two wrappers it puts around an icon.
        <button
          type="button"
          className={clsx("k-button", "k-icon-button", className)}
          data-variant="ghost"
          data-size={size}
          aria-label={label}
          title={label}
          {...opening}
        >
          <span className={glyph} aria-hidden="true" />
        </button>
      );
    return <IconButton className={className} label={label} icon={icon} size={size} {...opening} />;
  }
  return (
    <Menu
      trigger={<IconButton className={className} label={label} icon={glyph ? <span className={glyph} /> : icon} size={size} />}
      align={align}
      open={open}
      onOpenChange={setOpen}
    >
      {typeof children === "function" ? children() : children}
    </Menu>
  );
}

export interface MenuItemProps {
  children: ReactNode;
  onSelect?: () => void;
  icon?: ReactNode;
  // A hint at the end, e.g. a keyboard shortcut.
  trailing?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
}

export function MenuItem({ children, onSelect, icon, trailing, danger, disabled }: MenuItemProps) {
  return (
    <DropdownMenu.Item className={clsx("k-menu-item", danger && "k-menu-item-danger")} onSelect={onSelect} disabled={disabled}>
      <span className="k-menu-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="k-menu-text">{children}</span>
      {trailing && <span className="k-menu-trailing">{trailing}</span>}
    </DropdownMenu.Item>
  );
}

export interface MenuCheckboxItemProps {
  children: ReactNode;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
}

export function MenuCheckboxItem({ children, checked, onCheckedChange, disabled }: MenuCheckboxItemProps) {
  return (
    <DropdownMenu.CheckboxItem className="k-menu-item" checked={checked} onCheckedChange={onCheckedChange} disabled={disabled}>
      <span className="k-menu-icon" aria-hidden="true">
        <DropdownMenu.ItemIndicator>
          <Check size={16} />
        </DropdownMenu.ItemIndicator>
      </span>
      <span className="k-menu-text">{children}</span>
    </DropdownMenu.CheckboxItem>
  );
}

export function MenuLabel({ children }: { children: ReactNode }) {
  return <DropdownMenu.Label className="k-menu-label">{children}</DropdownMenu.Label>;
}

export function MenuSeparator() {
  return <DropdownMenu.Separator className="k-menu-separator" />;
}
