import { z } from "zod";
import { makeCaller, record, type ServiceDeps } from "../../net/domain";
import { normaliseRules, normaliseState, type AutomationState, type Rule } from "./rules";

// The rules as the service keeps them, and the albums a share action can name.

const automationAnswer = z.looseObject({ rules: z.array(z.unknown()).optional(), forbiddenWords: z.string().nullish() });
const albumList = z.looseObject({
  items: z.array(z.looseObject({ id: z.union([z.string(), z.number()]).transform(String), name: z.string().nullish() })),
});

export function makeAutomationApi(deps: ServiceDeps) {
  const { read } = makeCaller(deps);
  return {
    getAutomation: async (): Promise<AutomationState> =>
      normaliseState(await read(automationAnswer, "GET /me/automation", { failure: "settings_automation.sync_failed" })),

    // The rules the service kept, normalised as the page keeps them.
    patchAutomation: async (state: AutomationState): Promise<Rule[] | null> => {
      const answer = await read(automationAnswer, "PATCH /me/automation", {
        body: { rules: state.rules, forbiddenWords: state.forbiddenWords },
        failure: "settings_automation.sync_failed",
      });
      return answer.rules ? normaliseRules(answer.rules) : null;
    },

    getMyAlbums: async () => {
      const answer = await read(z.union([albumList, record]), "GET /me/albums", { failure: "settings_automation.no_albums" });
      return "items" in answer && Array.isArray(answer.items) ? (answer as z.output<typeof albumList>).items : [];
    },
  };
}

export type AutomationApi = ReturnType<typeof makeAutomationApi>;
