import { z } from "zod";
import { makeCaller, type ServiceDeps } from "../../net/domain";

// The service's side of a call: it opens the call channel, hands out the room's access
// tokens and closes our part in it. The room itself is joined by the room client.

const text = z.string().min(1);
const seconds = z.number().int().positive();

const startAnswer = z.looseObject({
  result: z.string().optional(),
  channelId: z.union([z.string(), z.number()]).transform(String).optional(),
  token: z.string().optional(),
  maxSeconds: seconds.optional(),
  url: z.string().optional(),
});
const joinAnswer = z.looseObject({ token: z.string().nullish(), url: z.string().nullish(), maxSeconds: seconds.optional() });
const renewAnswer = z.looseObject({ result: z.string().optional(), token: z.string().optional(), maxSeconds: seconds.optional() });

export type StartAnswer = z.output<typeof startAnswer>;
export type JoinAnswer = z.output<typeof joinAnswer>;
export type RenewAnswer = z.output<typeof renewAnswer>;

export function makeCallsApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    startCall: (profileId: string) =>
      read(startAnswer, "POST /calls", { body: { profileId }, failure: "video_call.start_failed" }),
    joinCall: (channelId: string) =>
      read(joinAnswer, "PUT /calls/{channelId}/participation", {
        params: { channelId },
        failure: "video_call.join_failed",
      }),
    leaveCall: (channelId: string) =>
      send("DELETE /calls/{channelId}/participation", { params: { channelId }, failure: "video_call.leave_failed" }),
    renewCallToken: () => read(renewAnswer, "POST /me/calls/token", { failure: "video_call.extend_failed" }),
  };
}

export type CallsApi = ReturnType<typeof makeCallsApi>;

export const isSuccess = (result: string | undefined) => (result ?? "").toUpperCase() === "SUCCESS";
export const hasText = (value: unknown): value is string => text.safeParse(value).success;
