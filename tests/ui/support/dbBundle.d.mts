// `extra`: more export lines from the UI's sources (paths relative to ui/).
export function dbBundle(extra?: string): Promise<string>;
