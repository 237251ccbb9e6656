import { useCallback, useRef, useState } from "react";
import type { UploadProgress } from "./progress";
import { errorText } from "../../net/errors";

// One upload as a screen shows it: its progress while it runs, its message when it
// failed (with the same file ready to try again) and its answer when it is done.

export type UploadState<T> =
  | { status: "idle" }
  | { status: "running"; progress: UploadProgress }
  | { status: "failed"; message: string; error: unknown }
  | { status: "done"; result: T };

export type UploadRun<T, F> = (file: F, onProgress: (p: UploadProgress) => void) => Promise<T>;

export function useUpload<T, F = File>(run: UploadRun<T, F>) {
  const [state, setState] = useState<UploadState<T>>({ status: "idle" });
  const last = useRef<F | null>(null);
  // A later start wins: progress of an earlier, abandoned run no longer moves the bar.
  const turn = useRef(0);

  const start = useCallback(
    async (file: F): Promise<T | undefined> => {
      last.current = file;
      const mine = ++turn.current;
      setState({ status: "running", progress: { phase: "preparing", percent: 0 } });
      try {
        const result = await run(file, (progress) => {
          if (turn.current === mine) setState({ status: "running", progress });
        });
        if (turn.current === mine) setState({ status: "done", result });
        return result;
      } catch (error) {
        if (turn.current === mine) setState({ status: "failed", message: errorText(error, String(error)), error });
        return undefined;
      }
    },
    [run],
  );

  const retry = useCallback(() => (last.current === null ? Promise.resolve(undefined) : start(last.current)), [start]);
  const reset = useCallback(() => {
    turn.current++;
    last.current = null;
    setState({ status: "idle" });
  }, []);

  return { state, start, retry, reset };
}
