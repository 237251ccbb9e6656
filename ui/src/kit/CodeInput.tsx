import { useRef, type ClipboardEvent, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import "./codeInput.css";

// Six boxes for a one-time code. Only digits are taken; typing or pasting fills from
// the box in use onward, and a paste of six or more digits fills every box.

export const codeLength = 6;

// The boxes after putting `digits` in from box `at`; the focus goes to the box after
// the last one filled.
export function fillCode(current: string, at: number, digits: string): { code: string; focus: number } {
  const only = digits.replace(/\D/g, "");
  if (only.length === 0) return { code: current, focus: at };
  if (only.length >= codeLength) return { code: only.slice(0, codeLength), focus: codeLength - 1 };
  const boxes = current.padEnd(codeLength, " ").split("");
  let i = at;
  for (const d of only) {
    if (i >= codeLength) break;
    boxes[i++] = d;
  }
  return { code: boxes.join("").trimEnd(), focus: Math.min(i, codeLength - 1) };
}

export function CodeInput({
  value,
  onChange,
  onComplete,
  label,
  disabled,
  autoFocus,
}: {
  value: string;
  onChange(code: string): void;
  onComplete?(code: string): void;
  label: string;
  disabled?: boolean;
  autoFocus?: boolean;
}) {
  const { t } = useTranslation();
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const padded = value.padEnd(codeLength, " ");
  const focus = (i: number) => boxes.current[Math.max(0, Math.min(codeLength - 1, i))]?.focus();

  const put = (at: number, text: string) => {
    const next = fillCode(value, at, text);
    if (next.code === value) return;
    onChange(next.code);
    focus(next.focus);
    if (/^\d{6}$/.test(next.code)) onComplete?.(next.code);
  };

  const clear = (at: number) => {
    const chars = padded.split("");
    chars[at] = " ";
    onChange(chars.join("").trimEnd());
  };

  const onKeyDown = (i: number, e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Backspace") {
      e.preventDefault();
      if (padded[i] !== " ") clear(i);
      else if (i > 0) {
        clear(i - 1);
        focus(i - 1);
      }
    } else if (e.key === "ArrowLeft") {
      e.preventDefault();
      focus(i - 1);
    } else if (e.key === "ArrowRight") {
      e.preventDefault();
      focus(i + 1);
    }
  };

  const onPaste = (i: number, e: ClipboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    put(i, e.clipboardData.getData("text"));
  };

  return (
    <fieldset className="code-input" disabled={disabled}>
      <legend>{label}</legend>
      <div className="code-boxes" dir="ltr">
        {Array.from({ length: codeLength }, (_, i) => (
          <input
            key={i}
            ref={(el) => {
              boxes.current[i] = el;
            }}
            className="code-box"
            inputMode="numeric"
            pattern="[0-9]*"
            autoComplete={i === 0 ? "one-time-code" : "off"}
            aria-label={t("auth.form.code_digit", { n: i + 1 })}
            autoFocus={autoFocus && i === 0}
            value={padded[i] === " " ? "" : padded[i]}
            onChange={(e) => put(i, e.target.value.replace(padded[i], "") || e.target.value)}
            onKeyDown={(e) => onKeyDown(i, e)}
            onPaste={(e) => onPaste(i, e)}
            onFocus={(e) => e.target.select()}
          />
        ))}
      </div>
    </fieldset>
  );
}
