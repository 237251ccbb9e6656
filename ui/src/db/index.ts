// The page's two databases. One profile database per page, switched with the signed-in
// user; one contact-status database for the life of the page.
import { ProfileDb } from "./profileDb";

export { ProfileDb, profileFileName, LEGACY_FILE } from "./profileDb";
export { Connection, WriteQueue, isLockError, isClosedPoolError } from "./queue";
export { bridgeSql, type SqlPlugin, type SqlValue, type ExecuteResult } from "./sql";
export * from "./store";

let page: ProfileDb | undefined;

// The page's profile database, created on first use (and so never in a test that does
// not ask for it).
export function profileDb(): ProfileDb {
  page ??= new ProfileDb();
  return page;
}
