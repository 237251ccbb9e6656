import { useEffect, useState } from "react";
import { callMethod } from "../../bridge/callMethod";
import { api } from "../../net/service";
import { defaultPasswordPolicy, policyFromConfig, type PasswordPolicy } from "./rules";

// What the sign-up screens learn from the service before a form is filled in. Each is
// asked once per page; a failure keeps the default, so a form never waits on it.

let policy: PasswordPolicy | null = null;
let policyLoad: Promise<PasswordPolicy> | null = null;

export function loadPasswordPolicy(): Promise<PasswordPolicy> {
  if (policy) return Promise.resolve(policy);
  policyLoad ??= api("GET /config", { unauthenticated: true }).then(
    (config) => (policy = policyFromConfig(config)),
    (error: unknown) => {
      console.warn("[auth] password policy not loaded, using the defaults:", error);
      policyLoad = null;
      return defaultPasswordPolicy;
    },
  );
  return policyLoad;
}

export function usePasswordPolicy(): PasswordPolicy {
  const [value, setValue] = useState<PasswordPolicy>(() => policy ?? defaultPasswordPolicy);
  useEffect(() => {
    let live = true;
    void loadPasswordPolicy().then((p) => live && setValue(p));
    return () => {
      live = false;
    };
  }, []);
  return value;
}

export type RegistrationMode = "open" | "invite" | "closed";

export function useRegistrationMode(): RegistrationMode {
  const [mode, setMode] = useState<RegistrationMode>("open");
  useEffect(() => {
    let live = true;
    callMethod<unknown>("registration_mode").then(
      (answer) => live && (answer === "invite" || answer === "closed") && setMode(answer),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return mode;
}

// Whether the external sign-in of a provider can be offered; a failure counts as no.
export function useProviderAvailable(provider: string): boolean {
  const [available, setAvailable] = useState(false);
  useEffect(() => {
    let live = true;
    callMethod<unknown>("google_sign_in_available", { provider }).then(
      (answer) => live && setAvailable(answer === true),
      () => live && setAvailable(false),
    );
    return () => {
      live = false;
    };
  }, [provider]);
  return available;
}

export interface LegalDocument {
  version?: string;
  url?: string;
  text?: string;
  updatedAt?: string;
}

export function loadLegalDocument(kind: "terms" | "privacy" | "cookies"): Promise<LegalDocument> {
  return api<LegalDocument>("GET /legal/{kind}", { params: { kind }, unauthenticated: true });
}
