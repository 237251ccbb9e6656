import i18next from "i18next";
import { z } from "zod";
import { ApiFunctionError, ApiProblem, type Translate } from "./errors";
import { api, fetchRest, type ApiOptions, type FetchRestOptions, type RestResponse } from "./service";

// What every domain method is built on: one REST exchange function and the translator
// that turns a failure key into the text the screens show. Each area's module makes its
// methods from these, so a test hands in a fetcher whose native side it controls.

export type FetchRest = (path: string, options?: FetchRestOptions) => Promise<RestResponse>;

export interface ServiceDeps {
  fetchRest: FetchRest;
  t: Translate;
}

// For code outside components: the page's own texts once they are set up.
const pageTexts: Translate = (key, options) =>
  i18next.isInitialized ? String(i18next.t(key, options)) : String(options?.defaultValue ?? key);

export const pageServiceDeps: ServiceDeps = { fetchRest: (path, options) => fetchRest(path, options), t: pageTexts };

// An answer that came back 2xx but not in the shape the screen relies on: the screen
// shows the call's failure text instead of tripping over a missing field.
export class MalformedAnswerError extends ApiFunctionError {
  readonly call: string;
  readonly issues: z.core.$ZodIssue[];
  constructor(call: string, failure: string | undefined, error: z.ZodError, answer: unknown) {
    const where = error.issues
      .slice(0, 3)
      .map((i) => (i.path.length > 0 ? i.path.join(".") : "answer"))
      .join(", ");
    const head = failure ?? `${call} answered in an unexpected form`;
    super(failure ? head : `${head} (${where})`, 0, answer);
    this.name = "MalformedAnswerError";
    this.call = call;
    this.issues = error.issues;
  }
}

// The options of one domain call: `failure` is a catalogue key, translated here; `codes`
// gives some service codes a catalogue key of their own (the problem keeps its code).
export type CallOptions = Omit<ApiOptions, "failure"> & { failure?: string; codes?: Record<string, string> };

export interface Caller {
  // One call whose answer must match the schema; its parsed form is returned.
  read<S extends z.ZodType>(schema: S, call: string, options?: CallOptions): Promise<z.output<S>>;
  // One call whose answer the UI does not read.
  send(call: string, options?: CallOptions): Promise<void>;
  // The translated text of a catalogue key, for methods that build their own errors.
  text(key: string, defaultValue?: string): string;
}

export function makeCaller(deps: ServiceDeps): Caller {
  const text = (key: string, defaultValue?: string) => deps.t(key, defaultValue === undefined ? undefined : { defaultValue });
  const raw = async (call: string, { codes, failure, ...options }: CallOptions) => {
    try {
      return await api<unknown>(call, { ...options, failure: failure ? text(failure) : undefined }, deps.fetchRest);
    } catch (error) {
      const own = error instanceof ApiProblem ? codes?.[error.code] : undefined;
      if (own && error instanceof ApiProblem) throw new ApiProblem(text(own), error.status, error.problem);
      throw error;
    }
  };
  return {
    async read(schema, call, options = {}) {
      const answer = await raw(call, options);
      const parsed = schema.safeParse(answer);
      if (!parsed.success) {
        const failure = options.failure ? text(options.failure) : undefined;
        throw new MalformedAnswerError(call, failure, parsed.error, answer);
      }
      return parsed.data;
    },
    async send(call, options = {}) {
      await raw(call, options);
    },
    text,
  };
}

// A failure with one of these service codes means there is nothing there: the caller
// gets the fallback instead of an error.
export async function unlessProblem<T, F>(promise: Promise<T>, codes: string[], fallback: F): Promise<T | F> {
  try {
    return await promise;
  } catch (error) {
    if (error instanceof ApiProblem && codes.includes(error.code)) return fallback;
    throw error;
  }
}

// Answers read whole: an object whose named fields are checked and whose other fields
// pass through to the screen untouched.
export const record = z.looseObject({});
export const list = <S extends z.ZodType>(item: S) => z.looseObject({ items: z.array(item) });
