// The part of sql.js the test adapter uses.
declare module "sql.js" {
  export type BindValue = string | number | null | Uint8Array | bigint;
  export type CellValue = string | number | null | Uint8Array | bigint;
  export interface Statement {
    bind(values: Record<string, BindValue>): boolean;
    step(): boolean;
    get(params?: null, config?: { useBigInt?: boolean }): CellValue[];
    getColumnNames(): string[];
    getSQL(): string;
    free(): boolean;
  }
  export interface Database {
    iterateStatements(sql: string): Iterable<Statement>;
    getRowsModified(): number;
    exec(sql: string): { columns: string[]; values: CellValue[][] }[];
    export(): Uint8Array;
    close(): void;
  }
  export interface SqlJsStatic {
    Database: new (data?: Uint8Array) => Database;
  }
  export default function initSqlJs(config?: unknown): Promise<SqlJsStatic>;
}
