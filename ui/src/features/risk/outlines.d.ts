// Made at build time (ui/build/countryOutlines.ts): region code → closed rings of
// longitude, latitude pairs.
declare module "virtual:country-outlines" {
  const outlines: Record<string, number[][]>;
  export default outlines;
}
