import clsx from "clsx";
import { createContext, useContext, useId, type AriaAttributes, type ChangeEvent, type ChangeEventHandler, type ComponentProps, type ReactNode, type Ref } from "react";
import { Label as LabelPrimitive } from "radix-ui";
import { firstVisible, visibleLength } from "../lib/visibleLength";

// A form control's label, hint and error, tied to the control by id so that a screen
// reader reads the hint and the current error with the field.
interface FieldContextValue {
  controlId: string;
  describedBy: string | undefined;
  invalid: boolean;
  required: boolean;
}

const FieldContext = createContext<FieldContextValue | null>(null);

export function useField(): FieldContextValue | null {
  return useContext(FieldContext);
}

// The given id, or one made for this component that is also a plain CSS identifier
// (React's own ids carry characters a selector would have to escape).
export function useControlId(given: string | undefined, prefix: string): string {
  const generated = useId();
  return given ?? `${prefix}${generated.replace(/[^A-Za-z0-9_-]/g, "")}`;
}

export function fieldIds(controlId: string) {
  return { hint: `${controlId}-hint`, error: `${controlId}-error` };
}

// The ids aria-describedby lists: the hint, then the error, each only while shown.
export function describedByIds(controlId: string, hasHint: boolean, hasError: boolean): string | undefined {
  const ids = fieldIds(controlId);
  const list = [hasHint && ids.hint, hasError && ids.error].filter(Boolean);
  return list.length ? list.join(" ") : undefined;
}

export type LabelProps = ComponentProps<typeof LabelPrimitive.Root>;

export function Label({ className, ...rest }: LabelProps) {
  return <LabelPrimitive.Root className={clsx("k-label", className)} {...rest} />;
}

export interface FieldProps {
  label: ReactNode;
  hint?: ReactNode;
  // The current error text; empty or absent when the value is fine.
  error?: ReactNode;
  required?: boolean;
  // Shown after the label, e.g. a "Forgot password?" link.
  labelAside?: ReactNode;
  id?: string;
  className?: string;
  children: ReactNode;
}

export function Field({ label, hint, error, required = false, labelAside, id, className, children }: FieldProps) {
  const controlId = useControlId(id, "f");
  const ids = fieldIds(controlId);
  const hasError = error !== undefined && error !== null && error !== false && error !== "";
  const hasHint = hint !== undefined && hint !== null && hint !== false && hint !== "";
  const value: FieldContextValue = {
    controlId,
    describedBy: describedByIds(controlId, hasHint, hasError),
    invalid: hasError,
    required,
  };
  return (
    <FieldContext.Provider value={value}>
      <div className={clsx("k-field", className)} data-invalid={hasError || undefined}>
        <div className="k-field-head">
          <Label htmlFor={controlId}>{label}</Label>
          {labelAside}
        </div>
        {children}
        {hasHint && (
          <p id={ids.hint} className="k-field-hint">
            {hint}
          </p>
        )}
        {/* Always present, so a newly shown error is announced; empty while there is none. */}
        <div className="k-field-error-region" aria-live="polite">
          {hasError && (
            <p id={ids.error} className="k-field-error">
              {error}
            </p>
          )}
        </div>
      </div>
    </FieldContext.Provider>
  );
}

// The attributes a control inside a Field takes from it, unless given its own.
export interface FieldControlProps {
  id?: string;
  "aria-describedby"?: string;
  "aria-invalid"?: AriaAttributes["aria-invalid"];
  required?: boolean;
}

export function useFieldControlProps<P extends FieldControlProps>(
  props: P,
): P {
  const field = useField();
  if (!field) return props;
  return {
    ...props,
    id: props.id ?? field.controlId,
    "aria-describedby": props["aria-describedby"] ?? field.describedBy,
    "aria-invalid": props["aria-invalid"] ?? (field.invalid || undefined),
    required: props.required ?? (field.required || undefined),
  };
}

// A text control's `maxLength` as the person counts: the browser's own limit counts UTF-16
// units, so a text of emoji stopped at half its length. The limit is kept by cutting what
// goes past it as it is typed or pasted.
export function visibleLimit<E extends HTMLInputElement | HTMLTextAreaElement, P extends { maxLength?: number; onChange?: ChangeEventHandler<E> }>(
  props: P,
): Omit<P, "maxLength"> {
  const { maxLength, onChange, ...rest } = props;
  if (maxLength === undefined || maxLength < 0) return { ...rest, onChange } as Omit<P, "maxLength">;
  return {
    ...rest,
    onChange: (e: ChangeEvent<E>) => {
      const value = e.target.value;
      if (visibleLength(value) > maxLength) e.target.value = firstVisible(value, maxLength);
      onChange?.(e);
    },
  } as Omit<P, "maxLength">;
}

export interface InputProps extends ComponentProps<"input"> {
  ref?: Ref<HTMLInputElement>;
}

export function Input({ className, ...rest }: InputProps) {
  const props = visibleLimit(useFieldControlProps(rest));
  return <input className={clsx("k-input", className)} {...props} />;
}

export interface TextAreaProps extends ComponentProps<"textarea"> {
  ref?: Ref<HTMLTextAreaElement>;
}

export function TextArea({ className, ...rest }: TextAreaProps) {
  const props = visibleLimit(useFieldControlProps(rest));
  return <textarea className={clsx("k-input", "k-textarea", className)} {...props} />;
}
