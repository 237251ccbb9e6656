import clsx from "clsx";
import { Eye, EyeOff } from "lucide-react";
import { useState, type ComponentProps, type ReactNode, type Ref } from "react";
import { Field, useFieldControlProps, visibleLimit } from "./Field";
import { useKitTexts } from "./texts";

export interface TextFieldProps extends Omit<ComponentProps<"input">, "children"> {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  labelAside?: ReactNode;
  // An icon or text inside the box before the value (e.g. a search glass).
  iconStart?: ReactNode;
  // Anything inside the box after the value; a password field has its show/hide toggle there.
  end?: ReactNode;
  ref?: Ref<HTMLInputElement>;
  fieldClassName?: string;
}

// A labelled text input. With type="password" it gets a toggle that shows the password.
export function TextField({ label, hint, error, labelAside, id, required, fieldClassName, ...input }: TextFieldProps) {
  return (
    <Field label={label} hint={hint} error={error} labelAside={labelAside} id={id} required={required} className={fieldClassName}>
      <TextInputBox {...input} />
    </Field>
  );
}

function TextInputBox({ iconStart, end, type = "text", className, disabled, ...rest }: Omit<TextFieldProps, "label" | "hint" | "error" | "labelAside" | "fieldClassName">) {
  const texts = useKitTexts();
  const [revealed, setRevealed] = useState(false);
  const props = visibleLimit(useFieldControlProps(rest));
  const password = type === "password";
  return (
    <div className={clsx("k-input-box", className)} data-disabled={disabled || undefined}>
      {iconStart && (
        <span className="k-input-icon" aria-hidden="true">
          {iconStart}
        </span>
      )}
      <input className="k-input-bare" type={password && revealed ? "text" : type} disabled={disabled} {...props} />
      {end}
      {password && (
        <button
          type="button"
          className="k-input-toggle"
          aria-label={revealed ? texts.hidePassword : texts.showPassword}
          aria-controls={props.id}
          disabled={disabled}
          onClick={() => setRevealed((r) => !r)}
        >
          {revealed ? <EyeOff size={18} aria-hidden="true" /> : <Eye size={18} aria-hidden="true" />}
        </button>
      )}
    </div>
  );
}
