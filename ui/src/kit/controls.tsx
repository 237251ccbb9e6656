import clsx from "clsx";
import { Check, ChevronDown } from "lucide-react";
import { createContext, useContext, useState, type ComponentProps, type ReactNode } from "react";
import { RadioGroup as RadioPrimitive, Select as SelectPrimitive, Slider as SliderPrimitive, Switch as SwitchPrimitive, Tabs as TabsPrimitive } from "radix-ui";
import { Field, describedByIds, fieldIds, useControlId, useFieldControlProps, type FieldControlProps } from "./Field";

// ---------- Tabs ----------

// The tabs pattern: the chosen tab is the row's one stop in the tab order and the arrow keys
// move along it. The primitive also made the list itself a stop, ahead of its tabs; in a
// modal whose first control is the tab row, Shift+Tab from the first tab then found the list
// in front of it, was held by the modal's trap and went nowhere.
const ChosenTab = createContext<string | undefined>(undefined);

export function Tabs({ value, defaultValue, onValueChange, ...rest }: ComponentProps<typeof TabsPrimitive.Root>) {
  const [own, setOwn] = useState(defaultValue);
  const chosen = value ?? own;
  return (
    <ChosenTab.Provider value={chosen}>
      <TabsPrimitive.Root
        value={chosen}
        onValueChange={(next) => {
          setOwn(next);
          onValueChange?.(next);
        }}
        {...rest}
      />
    </ChosenTab.Provider>
  );
}

export function TabList({ className, ...rest }: ComponentProps<typeof TabsPrimitive.List>) {
  return <TabsPrimitive.List className={clsx("k-tab-list", className)} tabIndex={-1} {...rest} />;
}

// `filter` makes the tabs choose what one list below shows, with no panel of their own:
// then they point at none, as pointing at a panel that never renders is invalid.
export function Tab({ className, filter, ...rest }: ComponentProps<typeof TabsPrimitive.Trigger> & { filter?: boolean }) {
  const chosen = useContext(ChosenTab) === rest.value;
  return (
    <TabsPrimitive.Trigger className={clsx("k-tab", className)} tabIndex={chosen ? 0 : -1} {...rest} {...(filter ? { "aria-controls": undefined } : {})} />
  );
}

export function TabPanel({ className, ...rest }: ComponentProps<typeof TabsPrimitive.Content>) {
  return <TabsPrimitive.Content className={clsx("k-tab-panel", className)} {...rest} />;
}

// ---------- Switch ----------

export interface SwitchProps extends Omit<ComponentProps<typeof SwitchPrimitive.Root>, "children"> {
  label: ReactNode;
  description?: ReactNode;
}

// A setting that takes effect at once: label (and description) at the start, the switch at the end.
export function Switch({ label, description, id, className, ...rest }: SwitchProps) {
  const controlId = useControlId(id, "s");
  return (
    <div className={clsx("k-switch-row", className)}>
      <div className="k-switch-text">
        <label htmlFor={controlId} className="k-switch-label">
          {label}
        </label>
        {description && (
          <p id={fieldIds(controlId).hint} className="k-field-hint">
            {description}
          </p>
        )}
      </div>
      <SwitchPrimitive.Root id={controlId} className="k-switch" aria-describedby={describedByIds(controlId, Boolean(description), false)} {...rest}>
        <SwitchPrimitive.Thumb className="k-switch-thumb" />
      </SwitchPrimitive.Root>
    </div>
  );
}

// ---------- Slider ----------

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

// ---------- Select ----------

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

// ---------- RadioGroup ----------

export interface RadioOption {
  value: string;
  label: ReactNode;
  description?: ReactNode;
  disabled?: boolean;
}

export interface RadioGroupProps extends Omit<ComponentProps<typeof RadioPrimitive.Root>, "children"> {
  label: ReactNode;
  options: RadioOption[];
  // Hide the group's label when a heading right above already says it; screen readers still get it.
  hideLabel?: boolean;
}

export function RadioGroup({ label, options, hideLabel, className, id, ...rest }: RadioGroupProps) {
  const base = useControlId(id, "g");
  return (
    <div className={clsx("k-radio-group", className)}>
      <span id={`${base}-label`} className={clsx("k-label", hideLabel && "k-visually-hidden")}>
        {label}
      </span>
      <RadioPrimitive.Root className="k-radio-list" aria-labelledby={`${base}-label`} {...rest}>
        {options.map((o, i) => {
          const itemId = `${base}-${i}`;
          return (
            <div key={o.value} className="k-check">
              <RadioPrimitive.Item
                id={itemId}
                value={o.value}
                disabled={o.disabled}
                className="k-radio"
                aria-describedby={describedByIds(itemId, Boolean(o.description), false)}
              >
                <RadioPrimitive.Indicator className="k-radio-dot" />
              </RadioPrimitive.Item>
              <div className="k-check-text">
                <label htmlFor={itemId} className="k-check-label">
                  {o.label}
                </label>
                {o.description && (
                  <p id={fieldIds(itemId).hint} className="k-field-hint">
                    {o.description}
                  </p>
                )}
              </div>
            </div>
          );
        })}
      </RadioPrimitive.Root>
    </div>
  );
}
