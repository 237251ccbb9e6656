export function dbBundle(): Promise<string>;
