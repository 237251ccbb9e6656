// Commands typed into the composer: a slash, a name, at most one argument. Anything else,
// an unknown name included, is an ordinary message.

export type SlashName = "block" | "unblock" | "open" | "chat" | "clear" | "mute" | "pin" | "favourite" | "id";

export interface SlashCommand {
  name: SlashName;
  aliases: readonly string[];
  // Needs an open conversation (it acts on it, not on a profile).
  needsChat: boolean;
  // Takes a profile id, else the open chat's partner.
  target: boolean;
}

export const slashCommands: readonly SlashCommand[] = [
  { name: "block", aliases: [], needsChat: false, target: true },
  { name: "unblock", aliases: [], needsChat: false, target: true },
  { name: "open", aliases: [], needsChat: false, target: true },
  { name: "chat", aliases: [], needsChat: false, target: false },
  { name: "clear", aliases: [], needsChat: false, target: true },
  { name: "mute", aliases: [], needsChat: true, target: false },
  { name: "pin", aliases: [], needsChat: true, target: false },
  { name: "favourite", aliases: ["fave", "star"], needsChat: false, target: true },
  { name: "id", aliases: [], needsChat: true, target: false },
];

const pattern = /^\/(\w+)(?:\s+(\S+))?\s*$/;

export function parseSlash(input: string): { command: SlashCommand; arg: string | null } | null {
  const match = pattern.exec(input);
  if (!match) return null;
  const word = match[1].toLowerCase();
  const command = slashCommands.find((c) => c.name === word || c.aliases.includes(word));
  return command ? { command, arg: match[2] ?? null } : null;
}

// The commands offered while a slash and the start of a name are typed.
export function slashSuggestions(input: string): SlashCommand[] {
  const match = /^\/(\w*)$/.exec(input);
  if (!match) return [];
  const start = match[1].toLowerCase();
  return slashCommands.filter((c) => c.name.startsWith(start) || c.aliases.some((a) => a.startsWith(start)));
}

export type SlashPlan =
  | { kind: "error"; key: string }
  | { kind: "profile"; name: "block" | "unblock" | "open" | "clear" | "favourite"; profileId: string }
  | { kind: "chat"; conversationId: string }
  | { kind: "conversation"; name: "mute" | "pin" | "id"; conversationId: string; partner: string | null };

// What a command will do, given the open chat (if any) and its partner.
export function planSlash(
  parsed: { command: SlashCommand; arg: string | null },
  open: { conversationId: string | null; partner: string | null },
): SlashPlan {
  const { command, arg } = parsed;
  if (command.name === "chat") return arg ? { kind: "chat", conversationId: arg } : { kind: "error", key: "chat.slash_commands.errors.no_chat_id" };
  if (command.target) {
    const profileId = arg ?? open.partner;
    if (!profileId || !/^\d+$/.test(profileId)) return { kind: "error", key: "chat.slash_commands.errors.no_target" };
    return { kind: "profile", name: command.name as "block" | "unblock" | "open" | "clear" | "favourite", profileId };
  }
  if (!open.conversationId) return { kind: "error", key: "chat.slash_commands.errors.no_conversation" };
  return { kind: "conversation", name: command.name as "mute" | "pin" | "id", conversationId: open.conversationId, partner: open.partner };
}
