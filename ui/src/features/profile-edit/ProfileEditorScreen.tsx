import { Navigate } from "react-router";
import { useAuth } from "../../domain/auth/AuthProvider";

// The editor's settings address opens the own profile in edit mode, where the editor runs in
// place; going back from there returns to the settings.
export default function ProfileEditorScreen() {
  const { userId } = useAuth();
  if (!userId) return null;
  return <Navigate to={`/profile/${encodeURIComponent(userId)}`} replace state={{ editOwnProfile: true, returnTo: "/settings" }} />;
}
