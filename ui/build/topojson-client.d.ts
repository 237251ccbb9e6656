// The one call the outline build makes; its caller reads the answer in its own shape.
declare module "topojson-client" {
  export function feature(topology: unknown, object: unknown): unknown;
}
