// Made at build time (ui/build/gazetteer.ts): the gazetteer's columns.
declare module "virtual:gazetteer" {
  const table: import("./table").GazetteerTable;
  export default table;
}
