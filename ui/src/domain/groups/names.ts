import { eventSentence, slowModeDuration, type Translate } from "./model";

// Names in group threads: "You" for me, else the name the chat knows, else "Someone".
export function memberName(profileId: string, me: string, names: Record<string, string>, t: Translate): string {
  if (profileId === me) return t("group_chat.you");
  const known = names[profileId];
  return known && known !== profileId ? known : t("group_chat.someone");
}

// The sentence a "GroupEvent" message shows.
export function groupEventLine(
  m: { senderId: string; body: Record<string, unknown> | null },
  me: string,
  names: Record<string, string>,
  t: Translate,
  locale: string,
): string {
  return eventSentence(m.body ?? {}, m.senderId, (id) => memberName(id, me, names, t), t, (s) =>
    slowModeDuration(s, locale, t("group_chat.off")),
  );
}
