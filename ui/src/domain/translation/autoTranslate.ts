// The per-conversation automatic-translation switch, kept on the device and on the
// service: `enabled` is what the user chose here, `synced` what the service is known to
// have. When the conversation list brings the service's values, each disagreement is
// settled by asking which side changed since they last agreed.

export interface AutoTranslateMaps {
  enabledConversations: Record<string, true>;
  syncedConversations: Record<string, true>;
}

export const noAutoTranslate = (): AutoTranslateMaps => ({ enabledConversations: {}, syncedConversations: {} });

export const autoTranslateChangedEvent = "tz-auto-translate-changed";

const withFlag = (map: Record<string, true>, id: string, on: boolean): Record<string, true> => {
  const next = { ...map };
  if (on) next[id] = true;
  else delete next[id];
  return next;
};

export const isEnabled = (maps: AutoTranslateMaps, id: string) => maps.enabledConversations[id] === true;

export function toggled(maps: AutoTranslateMaps, id: string): AutoTranslateMaps {
  return { ...maps, enabledConversations: withFlag(maps.enabledConversations, id, !isEnabled(maps, id)) };
}

// The service has taken `on` for the conversation.
export function synced(maps: AutoTranslateMaps, id: string, on: boolean): AutoTranslateMaps {
  return { ...maps, syncedConversations: withFlag(maps.syncedConversations, id, on) };
}

// The maps after the service's values, and the local values to send again.
export function reconcile(
  maps: AutoTranslateMaps,
  service: Readonly<Record<string, boolean>>,
): { maps: AutoTranslateMaps; resend: Record<string, boolean> } {
  let next = maps;
  const resend: Record<string, boolean> = {};
  for (const [id, remote] of Object.entries(service)) {
    const local = isEnabled(next, id);
    const wasOn = next.syncedConversations[id] === true;
    if (remote === local) {
      next = synced(next, id, remote);
    } else if (remote) {
      // On there, off here: turned on elsewhere unless this device turned it off since.
      if (!wasOn) next = synced({ ...next, enabledConversations: withFlag(next.enabledConversations, id, true) }, id, true);
      else resend[id] = false;
    } else if (wasOn) {
      // Off there, on here, and the service had it on: turned off elsewhere.
      next = synced({ ...next, enabledConversations: withFlag(next.enabledConversations, id, false) }, id, false);
    } else resend[id] = true;
  }
  return { maps: next, resend };
}
