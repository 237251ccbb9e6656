import clsx from "clsx";
import { Check } from "lucide-react";
import type { ReactNode } from "react";
import { DropdownMenu } from "radix-ui";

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
