import { useAuth } from "../domain/auth/AuthProvider";
import { useAssignmentLoader } from "../net/assignments";

// Loads the signed-in profile's assignments once its settings are ready.
export function AssignmentLoader() {
  const { userId, settingsReady } = useAuth();
  useAssignmentLoader(userId, settingsReady);
  return null;
}
