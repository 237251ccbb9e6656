import { describe, expect, it } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { makeGroupsApi, type GroupsApi } from "./api";

const v1 = (path: string) => `/api/v1${path}`;
const group = { id: 7, name: "Crew", members: [{ profileId: 1, role: "OWNER" }], myRole: "OWNER" };

describe("group and favourite calls", () => {
  catalogueTable<GroupsApi>(makeGroupsApi, {
    createGroup: {
      run: (a) => a.createGroup("Crew", ["2", "3"]),
      sends: { method: "POST", path: v1("/groups"), query: {}, body: { name: "Crew", profileIds: ["2", "3"] } },
      answer: group,
      gives: expect.objectContaining({ id: "7", conversationId: "group:7", slowModeSeconds: 0, myStatus: "ACTIVE" }),
      failure: "group_chat.errors.create_failed",
    },
    setRole: {
      run: (a) => a.setRole("7", "3", "ADMIN"),
      sends: { method: "PATCH", path: v1("/groups/7/members/3"), query: {}, body: { role: "ADMIN" } },
      answer: group,
      failure: "group_chat.errors.update_failed",
    },
    leave: {
      run: (a) => a.leave("7", "1"),
      sends: { method: "DELETE", path: v1("/groups/7/members/1"), query: {} },
      failure: "group_chat.errors.leave_failed",
    },
    accept: {
      run: (a) => a.accept("7"),
      sends: { method: "PUT", path: v1("/groups/7/membership"), query: {} },
      answer: group,
      failure: "group_chat.errors.accept_failed",
    },
    saveNote: {
      run: (a) => a.saveNote("5", "  met at the lake ", " "),
      sends: { method: "PUT", path: v1("/profiles/5/favorite"), query: {}, body: { note: "met at the lake", phoneNumber: null } },
      failure: "favorites.save_note_failed",
    },
    "saveNote of blanks": {
      run: (a) => a.saveNote("5", "   ", ""),
      sends: { method: "PUT", path: v1("/profiles/5/favorite"), query: {}, body: { note: null, phoneNumber: null } },
      failure: "favorites.delete_note_failed",
    },
  });

  it("reads a blank answer's missing fields as the defaults", async () => {
    const { recordingService } = await import("../../net/recordingService");
    const { deps } = recordingService(() => ({ status: 200, body: { id: "9", slowModeSeconds: null, mySlowModeNextAt: 5 } }));
    await expect(makeGroupsApi(deps).getGroup("9")).resolves.toMatchObject({ members: [], slowModeSeconds: 0, mySlowModeNextAt: 5, maxMembers: null });
  });
});
