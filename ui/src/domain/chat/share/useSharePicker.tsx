import { useMemo, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { merged, useAssignments } from "../../../net/assignments";
import { useAuth } from "../../auth/AuthProvider";
import { SharePicker } from "./SharePicker";
import type { SharedProfile } from "./sharePicker";

// Profiles may be shared into chats while the account's "chat-profile-links" flag is on.
export function useProfileLinksFlag(): boolean {
  const sources = useAssignments().sources;
  return useMemo(() => {
    const value = merged(sources).get("chat-profile-links")?.value ?? "";
    return ["on", "true", "enabled"].includes(value.toLowerCase());
  }, [sources]);
}

// What a profile screen needs to offer sharing: whether it is offered, how to open the
// picker, and the picker itself while it is open.
export function useSharePicker(profile: SharedProfile | null): { offered: boolean; open(): void; view: ReactNode } {
  const flag = useProfileLinksFlag();
  const { userId } = useAuth();
  const navigate = useNavigate();
  const [opened, setOpened] = useState(false);
  const offered = flag && profile !== null && userId !== null && profile.profileId !== userId;
  return {
    offered,
    open: () => setOpened(true),
    view:
      opened && offered && profile ? (
        <SharePicker
          profile={profile}
          me={userId ?? ""}
          onClose={() => setOpened(false)}
          onOpenChat={(id) => void navigate(`/chat/${encodeURIComponent(id)}`)}
        />
      ) : null,
  };
}
