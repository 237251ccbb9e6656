import { useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { showToast } from "../../kit";
import { pageServiceDeps } from "../../net/domain";
import { errorText } from "../../net/errors";
import { hideStateEvent } from "../automation/hides";
import { makeChatApi } from "../chat/api";
import { makeSafetyApi, safetyKeys } from "../safety/api";
import { interestKeys, type InterestLists } from "./useInterest";
import type { InterestItem } from "./rules";

// What a long press or right click on an interest entry offers: message, favourite, hide
// and block, with the same calls and texts as the profile page.
export function useQuickActions(userId: string, returnTo: string) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const chat = useMemo(() => makeChatApi(pageServiceDeps), []);
  const safety = useMemo(() => makeSafetyApi(pageServiceDeps), []);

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
      try {
        if (on) await chat.addFavorite(item.profileId);
        else await chat.removeFavorite(item.profileId);
        showToast(t(on ? "profile_details.actions.favorited" : "profile_details.actions.unfavorited"), "success");
      } catch (error) {
        markFavorite(item.profileId, !on);
        showToast(errorText(error, t(on ? "favorites.add_failed" : "favorites.remove_failed")), "error");
      }
    },

    hide: async (item: InterestItem) => {
      try {
        await safety.hideProfile(item.profileId);
      } catch {
        showToast(t("profile_details.failed_to_hide_profile"), "error");
        return;
      }
      window.dispatchEvent(new CustomEvent(hideStateEvent, { detail: { profileId: item.profileId, hidden: true } }));
      client.removeQueries({ queryKey: safetyKeys.hidden(userId) });
      showToast(t("profile_details.actions.hidden"), "success");
    },

    block: async (item: InterestItem) => {
      try {
        await safety.blockProfile(item.profileId);
      } catch (error) {
        showToast(errorText(error, t("profile_details.block_failed")), "error");
        return;
      }
      // The row reads "Blocked" from the cached list at once.
      client.setQueryData<string[]>(safetyKeys.blockedIds(userId), (ids) => [...new Set([...(ids ?? []), item.profileId])]);
      showToast(t("profile_details.block_success"), "success");
    },
  };
}
