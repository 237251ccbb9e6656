import { memo, useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../../../kit";
import { callMethod } from "../../../net/callMethod";

export const skipLinkConfirmKey = "chat_skip_link_open_confirm";

// A link in a message opens in the browser once the person agrees, unless they chose never
// to be asked.
export function useLinkOpening() {
  const [link, setLink] = useState<string | null>(null);
  const openLink = useCallback((url: string) => {
    if (localStorage.getItem(skipLinkConfirmKey) === "true") void openExternal(url);
    else setLink(url);
  }, []);
  const closeLink = useCallback(() => setLink(null), []);
  return { link, openLink, closeLink };
}

// Drawn again only when the link asked about changes, not with every message.
export const LinkQuestion = memo(function LinkQuestion({ link, onClose }: { link: string | null; onClose(): void }) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      open={link !== null}
      onOpenChange={(o) => !o && onClose()}
      title={t("chat.open_link")}
      description={t("chat.youre_about_to_open_this_link", { url: link ?? "" })}
      confirmLabel={t("chat.open")}
      cancelLabel={t("chat.cancel")}
      onConfirm={() => {
        if (link) void openExternal(link);
        onClose();
      }}
    />
  );
});

async function openExternal(url: string): Promise<void> {
  await callMethod("plugin:opener|open_url", { url }).catch((e: unknown) => console.warn("[chat] could not open the link:", e));
}
