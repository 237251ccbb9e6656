import { z } from "zod";
import { makeCaller, type CallOptions, type ServiceDeps } from "../../net/domain";

// The group calls: every answer that carries a group is checked into one shape.

const id = z.union([z.string(), z.number()]).transform(String);
const optionalId = id.nullish().transform((v) => v ?? null);

export const memberSchema = z.looseObject({
  profileId: id,
  displayName: z.string().nullish().transform((v) => v ?? ""),
  primaryMediaHash: z.string().nullish().transform((v) => v ?? null),
  primaryExplicit: z.boolean().nullish().transform((v) => v ?? false),
  status: z.string().nullish().transform((v) => (v === "INVITED" ? "INVITED" : "ACTIVE")),
  role: z.string().nullish().transform((v) => (v === "OWNER" || v === "ADMIN" ? v : "MEMBER")),
  invitedBy: optionalId,
  invitedAt: z.number().nullish().transform((v) => v ?? null),
  blocked: z.boolean().nullish().transform((v) => v ?? false),
});
export type GroupMember = z.output<typeof memberSchema>;
export type GroupRole = GroupMember["role"];

export const groupSchema = z.looseObject({
  id,
  conversationId: z.string().nullish(),
  name: z.string().nullish().transform((v) => v ?? ""),
  members: z.array(memberSchema).nullish().transform((v) => v ?? []),
  myStatus: z.string().nullish().transform((v) => (v === "INVITED" ? "INVITED" : "ACTIVE")),
  myRole: z.string().nullish().transform((v) => (v === "OWNER" || v === "ADMIN" ? v : "MEMBER")),
  slowModeSeconds: z.number().nullish().transform((v) => (v && v > 0 ? v : 0)),
  mySlowModeNextAt: z.number().nullish().transform((v) => v ?? null),
  maxMembers: z.number().nullish().transform((v) => v ?? null),
  updatedAt: z.number().nullish().transform((v) => v ?? 0),
});
export type Group = z.output<typeof groupSchema> & { conversationId: string };

const toGroup = (g: z.output<typeof groupSchema>): Group => ({ ...g, conversationId: g.conversationId || `group:${g.id}` });

const favoriteSchema = z.looseObject({
  profile: z.looseObject({ id }),
  note: z.string().nullish().transform((v) => v ?? null),
  phoneNumber: z.string().nullish().transform((v) => v ?? null),
});
export type FavoriteEntry = z.output<typeof favoriteSchema>;

// A blank value (after trimming) is sent as null; both null deletes the note.
export function noteBody(note: string, phoneNumber: string): { note: string | null; phoneNumber: string | null } {
  const orNull = (s: string) => (s.trim() === "" ? null : s.trim());
  return { note: orNull(note), phoneNumber: orNull(phoneNumber) };
}

// The failure a note save reports: deleting when both values are blank.
export function noteFailure(body: ReturnType<typeof noteBody>): string {
  return body.note === null && body.phoneNumber === null ? "favorites.delete_note_failed" : "favorites.save_note_failed";
}

export function makeGroupsApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  const one = async (call: string, options: CallOptions) => toGroup(await read(groupSchema, call, options));
  const at = (groupId: string, profileId?: string) => (profileId === undefined ? { id: groupId } : { id: groupId, profileId });

  return {
    createGroup: (name: string, profileIds: string[]) =>
      one("POST /groups", { body: { name, profileIds: profileIds.map(String) }, failure: "group_chat.errors.create_failed" }),
    getGroup: (groupId: string) => one("GET /groups/{id}", { params: at(groupId), failure: "group_chat.errors.load_failed" }),
    listInvites: async () =>
      (
        await read(z.looseObject({ items: z.array(groupSchema) }), "GET /me/group-invites", {
          failure: "group_chat.errors.load_failed",
        })
      ).items.map(toGroup),
    rename: (groupId: string, name: string) =>
      one("PATCH /groups/{id}", { params: at(groupId), body: { name }, failure: "group_chat.errors.update_failed" }),
    setSlowMode: (groupId: string, slowModeSeconds: number) =>
      one("PATCH /groups/{id}", { params: at(groupId), body: { slowModeSeconds }, failure: "group_chat.errors.update_failed" }),
    invite: (groupId: string, profileIds: string[]) =>
      one("POST /groups/{id}/members", { params: at(groupId), body: { profileIds }, failure: "group_chat.errors.invite_failed" }),
    setRole: (groupId: string, profileId: string, role: GroupRole) =>
      one("PATCH /groups/{id}/members/{profileId}", {
        params: at(groupId, profileId),
        body: { role },
        failure: "group_chat.errors.update_failed",
      }),
    removeMember: (groupId: string, profileId: string) =>
      send("DELETE /groups/{id}/members/{profileId}", { params: at(groupId, profileId), failure: "group_chat.errors.update_failed" }),
    leave: (groupId: string, me: string) =>
      send("DELETE /groups/{id}/members/{profileId}", { params: at(groupId, me), failure: "group_chat.errors.leave_failed" }),
    accept: (groupId: string) => one("PUT /groups/{id}/membership", { params: at(groupId), failure: "group_chat.errors.accept_failed" }),
    decline: (groupId: string, me: string) =>
      send("DELETE /groups/{id}/members/{profileId}", { params: at(groupId, me), failure: "group_chat.errors.update_failed" }),

    listFavorites: async () =>
      (await read(z.looseObject({ items: z.array(favoriteSchema) }), "GET /me/favorites", { failure: "favorites.get_notes_failed" })).items,
    saveNote: (profileId: string, note: string, phoneNumber: string) => {
      const body = noteBody(note, phoneNumber);
      return send("PUT /profiles/{id}/favorite", { params: { id: profileId }, body, failure: noteFailure(body) });
    },
  };
}

export type GroupsApi = ReturnType<typeof makeGroupsApi>;
