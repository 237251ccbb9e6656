import { useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "react-router";
import { useProfileActions } from "../../domain/profile/useProfileActions";
import { interestKeys, type InterestLists } from "../../domain/interest/useInterest";
import type { InterestItem } from "../../domain/interest/rules";

// What a long press or right click on an interest entry offers: message, favourite, hide
// and block, with the same calls and texts as the profile page.
export function useQuickActions(userId: string, returnTo: string) {
  const navigate = useNavigate();
  const client = useQueryClient();
  const shared = useProfileActions(userId);

  // The lists keep the favourite mark of every row showing that profile.
  const markFavorite = (profileId: string, on: boolean) => {
    const mark = (list: InterestItem[]) => list.map((i) => (i.profileId === profileId ? { ...i, isFavorite: on } : i));
    client.setQueryData<InterestLists>(interestKeys.lists(userId), (lists) =>
      lists ? { taps: mark(lists.taps), views: mark(lists.views), sent: mark(lists.sent) } : lists,
    );
  };

  return {
    message: (item: InterestItem) => navigate(`/chat?${new URLSearchParams({ targetProfileId: item.profileId, returnTo }).toString()}`),

    favorite: async (item: InterestItem) => {
      const on = !item.isFavorite;
      markFavorite(item.profileId, on);
      if (!(await shared.favorite(item.profileId, on))) markFavorite(item.profileId, !on);
    },

    hide: (item: InterestItem) => shared.hide(item.profileId),

    block: (item: InterestItem) => shared.block(item.profileId),
  };
}
