import type { ReactNode } from "react";
import { useAuth } from "../../domain/auth/AuthProvider";
import { SessionExpiredScreen } from "./SessionExpiredScreen";

// While the session's token has expired, the whole UI is the session-expired screen.
export function TokenExpiredGate({ children }: { children: ReactNode }) {
  const { tokenExpired } = useAuth();
  return tokenExpired ? <SessionExpiredScreen /> : children;
}
