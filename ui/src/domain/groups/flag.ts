import { useMemo } from "react";
import { merged, useAssignments } from "../../net/assignments";

// Group chats are offered while the account's "group-chats" flag is on.
export function useGroupChatsFlag(): boolean {
  const sources = useAssignments().sources;
  return useMemo(() => {
    const value = merged(sources).get("group-chats")?.value ?? "";
    return ["on", "true", "enabled"].includes(value.toLowerCase());
  }, [sources]);
}
