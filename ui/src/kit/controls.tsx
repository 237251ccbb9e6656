import clsx from "clsx";
import { createContext, useContext, useState, type ComponentProps, type ReactNode } from "react";
import { RadioGroup as RadioPrimitive, Switch as SwitchPrimitive, Tabs as TabsPrimitive } from "radix-ui";
import { describedByIds, fieldIds, useControlId } from "./Field";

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
