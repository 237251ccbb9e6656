// The page's two databases. One profile database per page, switched with the signed-in
// user; one contact-status database for the life of the page.
import { ContactStatusDb } from "./contactStatus";
import { ProfileDb } from "./profileDb";

export { ProfileDb, profileFileName, LEGACY_FILE, MEDIA_ROWS_REMOVED } from "./profileDb";
export { Connection, WriteQueue, isLockError, isClosedPoolError, type Statement, type StatementOptions } from "./queue";
export { bridgeSql, bridgeDataFolder, consoleLog, type SqlPlugin, type SqlValue, type ExecuteResult, type DbLog, type DataFolder } from "./sql";
export { INDEXED_SEARCH, SearchIndex, trigramQuery, searchFileName, type SearchIndexState } from "./searchIndex";
export * from "./store";
export * from "./conversations";
export * from "./messages";
export * from "./media";
export * from "./contactStatus";
export * from "./collections";
export * from "./own";

let page: ProfileDb | undefined;
let contacts: ContactStatusDb | undefined;

// The page's profile database, created on first use (and so never in a test that does
// not ask for it).
export function profileDb(): ProfileDb {
  page ??= new ProfileDb();
  return page;
}

export function contactStatusDb(): ContactStatusDb {
  contacts ??= new ContactStatusDb();
  return contacts;
}
