import { callMethod } from "./callMethod";
import { asAppError, asBanned } from "../bridge/errors";
import { api, fetchRest } from "./service";

// The service tools for components; the same functions for the page's whole life.
const tools = { callMethod, asAppError, asBanned, fetchRest, api } as const;

export function useServiceCalls(): typeof tools {
  return tools;
}
