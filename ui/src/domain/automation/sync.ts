import { createStore } from "../../lib/store";
import { normaliseState, sameState, mergeFirstSync, type AutomationState } from "./rules";

// The page's copy of the rules: kept in the profile database first, then brought to the
// service. A change is stored and marked dirty before it is sent, so a change made offline
// or lost to a failed call goes out on the next start.

export type SyncMark = "synced" | "dirty" | null;

export interface AutomationStorage {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
}

export interface AutomationRemote {
  getAutomation(): Promise<AutomationState>;
  patchAutomation(state: AutomationState): Promise<AutomationState["rules"] | null>;
}

export interface AutomationDeps {
  profileId: string;
  storage: AutomationStorage;
  remote: AutomationRemote;
  log?: (message: string, detail?: unknown) => void;
  emit?: (event: string) => void;
}

export interface AutomationView extends AutomationState {
  profileId: string | null;
  loaded: boolean;
  mark: SyncMark;
}

export const changedEvent = "tz-automation-changed";
export const keys = { rules: "automation_rules", keywords: "automation", mark: "automation_server_sync" } as const;

export const automationStore = createStore<AutomationView>({ profileId: null, loaded: false, mark: null, rules: [], forbiddenWords: "" });

const markOf = (raw: unknown): SyncMark => (raw === "synced" || raw === "dirty" ? raw : null);

export class AutomationSync {
  private running: Promise<void> | null = null;
  private again = false;
  constructor(private readonly deps: AutomationDeps) {}

  private current(): AutomationView {
    const v = automationStore.get();
    return v.profileId === this.deps.profileId ? v : { profileId: this.deps.profileId, loaded: false, mark: null, rules: [], forbiddenWords: "" };
  }

  private async store(state: AutomationState, mark: SyncMark): Promise<void> {
    const { storage } = this.deps;
    automationStore.set({ ...state, profileId: this.deps.profileId, loaded: true, mark });
    await storage.set(keys.rules, state.rules);
    await storage.set(keys.keywords, { forbiddenWords: state.forbiddenWords });
    await storage.set(keys.mark, mark);
  }

  async load(): Promise<AutomationView> {
    const { storage } = this.deps;
    const [rules, keywords, mark] = await Promise.all([storage.get(keys.rules), storage.get(keys.keywords), storage.get(keys.mark)]);
    const words = typeof keywords === "object" && keywords !== null ? (keywords as { forbiddenWords?: unknown }).forbiddenWords : "";
    const state = normaliseState({ rules, forbiddenWords: words });
    const view = { ...state, profileId: this.deps.profileId, loaded: true, mark: markOf(mark) };
    automationStore.set(view);
    return view;
  }

  // Every edit: stored normalised and dirty, then sent.
  async change(next: AutomationState): Promise<void> {
    await this.store(normaliseState(next), "dirty");
    await this.sync();
  }

  // One PATCH at a time; a change made while one is under way sends again after it.
  sync(): Promise<void> {
    if (this.running) {
      this.again = true;
      return this.running;
    }
    this.running = (async () => {
      try {
        do {
          this.again = false;
          await this.sendOnce();
        } while (this.again);
      } finally {
        this.running = null;
      }
    })();
    return this.running;
  }

  private async sendOnce(): Promise<void> {
    const view = this.current();
    if (view.mark !== "dirty") return;
    const sent: AutomationState = { rules: view.rules, forbiddenWords: view.forbiddenWords };
    let kept: AutomationState["rules"] | null;
    try {
      kept = await this.deps.remote.patchAutomation(sent);
    } catch (error) {
      this.deps.log?.("[automation] sync failed; they are sent again on the next start", error);
      return;
    }
    const now = this.current();
    if (!sameState(now, sent)) return; // changed meanwhile: the next round sends it
    if (kept && !sameState({ rules: kept, forbiddenWords: sent.forbiddenWords }, sent)) {
      await this.store({ rules: kept, forbiddenWords: sent.forbiddenWords }, "synced");
      this.deps.emit?.(changedEvent);
      return;
    }
    await this.store(sent, "synced");
  }

  // At sign-in: a dirty copy goes out first; otherwise the service's copy is read and,
  // when it differs, taken (after a sync before) or merged with the local one (never synced).
  async signIn(): Promise<void> {
    const local = await this.load();
    if (local.mark === "dirty") return this.sync();
    let remote: AutomationState;
    try {
      remote = await this.deps.remote.getAutomation();
    } catch (error) {
      this.deps.log?.("[automation] could not read the service's rules", error);
      return;
    }
    // An edit made while the service was asked is newer than either copy: it is kept (on a
    // first sync with the service's other rules and words added to it) and sent.
    const now = this.current();
    if (now.mark !== local.mark || !sameState(now, local)) {
      if (local.mark !== "synced") {
        await this.store(mergeFirstSync(remote, now), "dirty");
        this.deps.emit?.(changedEvent);
      }
      return this.sync();
    }
    if (local.mark === "synced") {
      if (!sameState(local, remote)) {
        await this.store(remote, "synced");
        this.deps.emit?.(changedEvent);
      }
      return;
    }
    await this.store(mergeFirstSync(local, remote), "dirty");
    this.deps.emit?.(changedEvent);
    await this.sync();
  }

  // Resetting the settings: no rules, no keywords, sent.
  reset(): Promise<void> {
    return this.change({ rules: [], forbiddenWords: "" });
  }
}
