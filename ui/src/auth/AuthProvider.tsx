// The session provider lives with the sign-in screens; this path stays for the app tree.
export * from "../features/auth/AuthProvider";
