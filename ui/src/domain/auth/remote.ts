import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { callMethod } from "../../net/callMethod";
import { accountQueries, makeAccountApi } from "../account/api";
import { useDomainApi } from "../useDomainApi";
import { defaultPasswordPolicy, type PasswordPolicy } from "./rules";

// What the sign-up screens learn before a form is filled in. A failure keeps the
// default, so a form never waits on it.

// Loaded once per page; the defaults apply until it is there or when it failed.
export function usePasswordPolicy(): PasswordPolicy {
  const api = useDomainApi(makeAccountApi);
  return useQuery(accountQueries.passwordPolicy(api)).data ?? defaultPasswordPolicy;
}

export type RegistrationMode = "open" | "invite" | "closed";

export function useRegistrationMode(): RegistrationMode {
  const [mode, setMode] = useState<RegistrationMode>("open");
  useEffect(() => {
    let live = true;
    callMethod("registration_mode").then(
      (answer: unknown) => live && (answer === "invite" || answer === "closed") && setMode(answer),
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
    callMethod("google_sign_in_available", { provider }).then(
      (answer: unknown) => live && setAvailable(answer === true),
      () => live && setAvailable(false),
    );
    return () => {
      live = false;
    };
  }, [provider]);
  return available;
}
