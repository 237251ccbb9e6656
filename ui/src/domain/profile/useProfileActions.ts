import { useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../kit";
import { pageServiceDeps } from "../../net/domain";
import { errorText } from "../../net/errors";
import { hideStateEvent } from "../automation/hides";
import { makeChatApi } from "../chat/api";
import { makeSafetyApi, safetyKeys } from "../safety/api";

// Favourite, hide and block as every place that offers them does them: the same calls,
// the same page events and the same texts. Each resolves to whether it took; a failure has
// already been told.

export const favoritesChangedEvent = "tz:favorites-changed";

export interface FavoritesChanged {
  profileId: string;
  favorite: boolean;
}

export function useProfileActions(userId: string | null) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const chat = useMemo(() => makeChatApi(pageServiceDeps), []);
  const safety = useMemo(() => makeSafetyApi(pageServiceDeps), []);

  return useMemo(
    () => ({
      favorite: async (profileId: string, on: boolean, { announce = true }: { announce?: boolean } = {}): Promise<boolean> => {
        try {
          if (on) await chat.addFavorite(profileId);
          else await chat.removeFavorite(profileId);
        } catch (error) {
          showToast(errorText(error, t(on ? "favorites.add_failed" : "favorites.remove_failed")), "error");
          return false;
        }
        window.dispatchEvent(new CustomEvent<FavoritesChanged>(favoritesChangedEvent, { detail: { profileId, favorite: on } }));
        if (announce) showToast(t(on ? "profile_details.actions.favorited" : "profile_details.actions.unfavorited"), "success");
        return true;
      },

      hide: async (profileId: string, hidden = true): Promise<boolean> => {
        try {
          if (hidden) await safety.hideProfile(profileId);
          else await safety.unhideProfile(profileId);
        } catch {
          showToast(t(hidden ? "profile_details.failed_to_hide_profile" : "profile_details.failed_to_unhide_profile"), "error");
          return false;
        }
        window.dispatchEvent(new CustomEvent(hideStateEvent, { detail: { profileId, hidden } }));
        if (userId) client.removeQueries({ queryKey: safetyKeys.hidden(userId) });
        showToast(t(hidden ? "profile_details.actions.hidden" : "profile_details.actions.unhidden"), "success");
        return true;
      },

      block: async (profileId: string): Promise<boolean> => {
        try {
          await safety.blockProfile(profileId);
        } catch (error) {
          showToast(errorText(error, t("profile_details.block_failed")), "error");
          return false;
        }
        // Lists that mark blocked profiles read it from the cache at once.
        if (userId) client.setQueryData<string[]>(safetyKeys.blockedIds(userId), (ids) => [...new Set([...(ids ?? []), profileId])]);
        showToast(t("profile_details.block_success"), "success");
        return true;
      },
    }),
    [chat, safety, client, t, userId],
  );
}
