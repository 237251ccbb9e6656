import { useEffect, useMemo, useState } from "react";
import { insideShell } from "../../bridge/shell";
import { contactStatusDb, getSetting, setSetting, syncNicknames, type ContactStatusDb, type Nickname, type ProfileDb } from "../../db";
import { createStore } from "../../lib/store";

// Private nicknames for other profiles: kept in the contact-status file (shared by every
// account of this installation) and synchronised with the service on one chain per
// signed-in profile.

export const knownKey = "nicknameSyncKnown";
const maxNickname = 100;

export interface NicknameCalls {
  getNicknames(): Promise<Record<string, unknown>[]>;
  putNickname(profileId: string, nickname: string): Promise<unknown>;
}

export function parseNicknames(items: readonly Record<string, unknown>[]): Nickname[] {
  return items.flatMap((item) => {
    const profileId = item.profileId === null || item.profileId === undefined ? "" : String(item.profileId).trim();
    const nickname = typeof item.nickname === "string" ? item.nickname.trim() : "";
    if (profileId === "" || nickname === "") return [];
    return [{ profileId, nickname, updatedAt: typeof item.updatedAt === "number" ? item.updatedAt : 0 }];
  });
}

export class NicknameSync {
  private chain: Promise<void> = Promise.resolve();
  private stopped = false;
  // The user's newest change on its way to the service, so the prompt can say how it went.
  private lastChange: Promise<void> = Promise.resolve();

  constructor(
    private readonly deps: {
      me: string;
      contacts: ContactStatusDb;
      db: ProfileDb;
      api: NicknameCalls;
      isCurrent?: () => boolean;
    },
  ) {}

  private current = () => !this.stopped && (this.deps.isCurrent?.() ?? true);

  private known() {
    const db = this.deps.db;
    return {
      get: async () => {
        const v = await getSetting<unknown>(db, knownKey);
        return Array.isArray(v) ? v.map(String) : [];
      },
      set: (ids: string[]) => setSetting(db, knownKey, ids),
    };
  }

  private send(profileId: string, nickname: string | null): Promise<unknown> {
    return this.deps.api.putNickname(profileId, nickname === null ? "" : nickname.slice(0, maxNickname));
  }

  private enqueue(job: () => Promise<void>): Promise<void> {
    const run = this.chain.then(job);
    this.chain = run.catch(() => {});
    return run;
  }

  start(): void {
    this.deps.contacts.onNicknameChanged = (profileId, nickname) => {
      const change = this.enqueue(async () => {
        if (!this.current()) return;
        await this.send(profileId, nickname);
        const known = this.known();
        const ids = new Set(await known.get());
        if (nickname === null) ids.delete(profileId);
        else ids.add(profileId);
        await known.set([...ids]);
      });
      // Whoever changed it hears the failure through settled(); nobody else has to.
      change.catch((error: unknown) => console.warn("[nicknames] couldn't store a nickname on the server", error));
      this.lastChange = change;
    };
    void this.run();
  }

  run(): Promise<void> {
    return this.enqueue(() =>
      syncNicknames(
        this.deps.contacts,
        {
          list: async () => parseNicknames(await this.deps.api.getNicknames()),
          set: async (id, nickname) => void (await this.send(id, nickname)),
        },
        this.known(),
        this.current,
      ),
    ).catch((error: unknown) => console.warn("[nicknames] sync failed", error));
  }

  // Waits for the user's newest change to reach the service; rejects with its failure.
  settled(): Promise<void> {
    return this.lastChange;
  }

  stop(): void {
    this.stopped = true;
    if (this.deps.contacts.onNicknameChanged) this.deps.contacts.onNicknameChanged = null;
  }
}

export const nicknameSync = createStore<NicknameSync | null>(null);

// A nickname the user set (blank clears it): stored here, then sent to the service.
export async function saveNickname(profileId: string, text: string): Promise<"saved" | "cleared"> {
  const nickname = text.trim();
  await contactStatusDb().setNickname(profileId, nickname === "" ? null : nickname);
  await nicknameSync.get()?.settled();
  return nickname === "" ? "cleared" : "saved";
}

export interface NicknameInfo {
  nicknames: Record<string, string>;
  seen: Record<string, { name: string; previousName: string | null }>;
}

// The nicknames (and remembered display names) of the given profiles, kept fresh.
export function useNicknames(profileIds: readonly string[]): NicknameInfo {
  // Worked out when the list changes, not at every render of a screen holding thousands.
  const key = useMemo(() => [...new Set(profileIds.filter((id) => id !== ""))].sort().join(","), [profileIds]);
  const ids = useMemo(() => (key === "" ? [] : key.split(",")), [key]);
  const [info, setInfo] = useState<NicknameInfo>({ nicknames: {}, seen: {} });
  useEffect(() => {
    if (!insideShell() || ids.length === 0) return;
    const contacts = contactStatusDb();
    let live = true;
    const read = () =>
      void Promise.all([contacts.nicknamesOf(ids), contacts.seenNamesOf(ids)]).then(
        ([nicknames, seen]) => live && setInfo({ nicknames, seen }),
        (e: unknown) => console.warn("[nicknames] not read", e),
      );
    read();
    const stop = contacts.subscribe(read);
    return () => {
      live = false;
      stop();
    };
  }, [ids]);
  return info;
}
