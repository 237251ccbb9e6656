// Made at build time (ui/build/basemap.ts): land, borders and named cities as GeoJSON.
declare module "virtual:basemap" {
  const data: import("./embeddedBasemap").BasemapData;
  export default data;
}
