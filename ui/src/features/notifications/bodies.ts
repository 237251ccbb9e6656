import { previewKey } from "../../domain/chat/inboxModel";

// What a notification about a message says, without React: the kind's own line, the
// preview switch and the group member in front.

const kindBodies: Record<string, string> = {
  Image: "push_notifications.sent_you_a_picture",
  ExpiringImage: "push_notifications.sent_you_an_expiring_image",
  Giphy: "push_notifications.sent_you_a_gif",
  Sticker: "push_notifications.sent_you_a_sticker",
  Location: "push_notifications.sent_you_their_location",
  Audio: "push_notifications.sent_you_an_audio_message",
  Video: "push_notifications.sent_you_a_video",
  PrivateVideo: "push_notifications.sent_you_a_video",
  NonExpiringVideo: "push_notifications.sent_you_a_video",
  Album: "push_notifications.shared_their_album",
  ExpiringAlbum: "push_notifications.shared_their_album",
  ExpiringAlbumV2: "push_notifications.shared_their_album",
  AlbumContentReaction: "push_notifications.liked_your_album_content",
  ProfileLink: "push_notifications.shared_a_profile_with_you",
  ProfileLinkRequest: "push_notifications.wants_to_be_your_friend",
  ProfileLinkEvent: "push_notifications.accepted_your_friend_request",
  ProfilePartnerRequest: "push_notifications.wants_to_be_your_partner",
  ProfilePartnerEvent: "push_notifications.accepted_your_partner_request",
};

// These say what they are through the conversation's summary line instead.
const summarised = new Set(["VideoCall", "RightNowRequest", "RightNowRequestIncoming", "RightNowEvent", "IssueResponse", "Announcement"]);

// Kinds whose text is the user's own words, hidden while previews are off.
const privateKinds = new Set(["Text", "AlbumContentReply", "ProfilePhotoReply"]);

export const sentYouAMessage = "push_notifications.sent_you_a_message";

// The catalogue key of a kind's line, or null when the summary line speaks for it.
export function kindBody(kind: string): string | null {
  if (summarised.has(kind)) return null;
  return kindBodies[kind] ?? sentYouAMessage;
}

export interface NotifiedMessage {
  type: string;
  body: Record<string, unknown> | null;
}

type Translate = (key: string, options?: Record<string, unknown>) => string;

export function messageBody(m: NotifiedMessage, previews: boolean, t: Translate, member?: string | null): string {
  let line: string;
  if (previews || !privateKinds.has(m.type)) {
    const text = typeof m.body?.text === "string" ? m.body.text : "";
    const key = kindBody(m.type);
    if (text.trim() !== "") line = text;
    else if (key) line = t(key);
    else {
      const summary = previewKey({ type: m.type, text: null });
      line = "key" in summary ? t(summary.key) : summary.text;
    }
  } else line = t(sentYouAMessage);
  return member ? `${member}: ${line}` : line;
}
