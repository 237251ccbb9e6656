import { lazy } from "react";

// The auth screens by route, loaded on first use.
export const authScreens = {
  "sign-in": lazy(() => import("./SignInScreen")),
  "sign-up": lazy(() => import("./SignUpScreen")),
  "password-reset": lazy(() => import("./PasswordResetScreen")),
  google: lazy(() => import("./ExternalReturnScreen").then((m) => ({ default: m.GoogleReturnScreen }))),
  apple: lazy(() => import("./ExternalReturnScreen").then((m) => ({ default: m.AppleReturnScreen }))),
  "google/sign-up": lazy(() => import("./ExternalSignUpScreen")),
  "verify-email": lazy(() => import("./VerifyEmailLinkScreen")),
} as const;

export const AccountSection = lazy(() => import("./AccountSwitcher").then((m) => ({ default: m.AccountSwitcher })));
