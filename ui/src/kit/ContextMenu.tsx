import clsx from "clsx";
import type { MouseEvent, ReactNode } from "react";
import { ContextMenu as Primitive } from "radix-ui";

export interface ContextMenuProps {
  // The area whose right click (or long press on touch) opens the menu, at the pointer.
  children: ReactNode;
  // The menu's items; drawn only while it is open.
  content: ReactNode;
  onOpenChange?: (open: boolean) => void;
  // Where focus goes when the menu closes; by default it stays where the menu left it.
  onCloseFocus?: () => void;
  label?: string;
  // Heard first; preventing its default keeps the menu shut (a right click on nothing).
  onContextMenu?: (event: MouseEvent) => void;
}

// A menu opened where the person right-clicks, with the dropdown's look and keys: arrow
// keys move, typing a letter jumps, Escape closes.
export function ContextMenu({ children, content, onOpenChange, onCloseFocus, label, onContextMenu }: ContextMenuProps) {
  return (
    <Primitive.Root onOpenChange={onOpenChange} modal={false}>
      <Primitive.Trigger asChild onContextMenu={onContextMenu}>
        {children}
      </Primitive.Trigger>
      <Primitive.Portal>
        <Primitive.Content
          className="k-menu"
          aria-label={label}
          collisionPadding={8}
          onCloseAutoFocus={(e) => {
            if (!onCloseFocus) return;
            e.preventDefault();
            onCloseFocus();
          }}
        >
          {content}
        </Primitive.Content>
      </Primitive.Portal>
    </Primitive.Root>
  );
}

export interface ContextMenuItemProps {
  children: ReactNode;
  onSelect?: () => void;
  icon?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
}

export function ContextMenuItem({ children, onSelect, icon, danger, disabled }: ContextMenuItemProps) {
  return (
    <Primitive.Item className={clsx("k-menu-item", danger && "k-menu-item-danger")} onSelect={onSelect} disabled={disabled}>
      <span className="k-menu-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="k-menu-text">{children}</span>
    </Primitive.Item>
  );
}

export function ContextMenuSeparator() {
  return <Primitive.Separator className="k-menu-separator" />;
}
