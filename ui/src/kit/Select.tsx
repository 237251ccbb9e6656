import { Check, ChevronDown } from "lucide-react";
import type { ReactNode } from "react";
import { Select as SelectPrimitive } from "radix-ui";
import { Field, useFieldControlProps, type FieldControlProps } from "./Field";

// A file of its own, as Slider's: the screens that use them bring their code, the first
// chunk does not.

export interface SelectOption {
  value: string;
  label: ReactNode;
  disabled?: boolean;
}

export interface SelectProps {
  label: ReactNode;
  options: SelectOption[];
  value?: string;
  defaultValue?: string;
  onValueChange?: (value: string) => void;
  placeholder?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  disabled?: boolean;
  name?: string;
  id?: string;
  className?: string;
}

// A choice from a list, labelled and described like a text field.
export function Select({ label, options, value, defaultValue, onValueChange, placeholder, hint, error, disabled, name, id, className }: SelectProps) {
  return (
    <Field label={label} hint={hint} error={error} id={id} className={className}>
      <SelectPrimitive.Root value={value} defaultValue={defaultValue} onValueChange={onValueChange} disabled={disabled} name={name}>
        <SelectTrigger placeholder={placeholder} />
        <SelectPrimitive.Portal>
          <SelectPrimitive.Content className="k-select-content" position="popper" sideOffset={4} collisionPadding={8}>
            <SelectPrimitive.Viewport className="k-select-viewport">
              {options.map((o) => (
                <SelectPrimitive.Item key={o.value} value={o.value} disabled={o.disabled} className="k-menu-item">
                  <span className="k-menu-icon" aria-hidden="true">
                    <SelectPrimitive.ItemIndicator>
                      <Check size={16} />
                    </SelectPrimitive.ItemIndicator>
                  </span>
                  <SelectPrimitive.ItemText>{o.label}</SelectPrimitive.ItemText>
                </SelectPrimitive.Item>
              ))}
            </SelectPrimitive.Viewport>
          </SelectPrimitive.Content>
        </SelectPrimitive.Portal>
      </SelectPrimitive.Root>
    </Field>
  );
}

function SelectTrigger({ placeholder }: { placeholder?: ReactNode }) {
  const { id, "aria-describedby": describedBy, "aria-invalid": invalid } = useFieldControlProps<FieldControlProps>({});
  return (
    <SelectPrimitive.Trigger className="k-input k-select-trigger" id={id} aria-describedby={describedBy} aria-invalid={invalid}>
      <SelectPrimitive.Value placeholder={placeholder} />
      <SelectPrimitive.Icon className="k-select-icon">
        <ChevronDown size={16} aria-hidden="true" />
      </SelectPrimitive.Icon>
    </SelectPrimitive.Trigger>
  );
}
