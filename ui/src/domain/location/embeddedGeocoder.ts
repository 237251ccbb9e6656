import { loadGazetteer, type Gazetteer, type Near, type Place } from "../../lib/places/gazetteer";
import type { Geocoder, GeocoderHit } from "./geocoder";
import type { PlaceLabel } from "./rules";

// The geocoder used when no geocoder host is configured: the page's own gazetteer of the
// world's towns, loaded with the first ask. Searches rank nearer places higher once a place
// has been looked up (the own position is, as soon as it is named).

function countryName(code: string): string {
  try {
    const language = typeof document !== "undefined" && document.documentElement.lang ? document.documentElement.lang : "en";
    return new Intl.DisplayNames([language], { type: "region" }).of(code) ?? code;
  } catch {
    return code;
  }
}

// A search hit says its country, so two towns of one name are told apart.
export function hitOf(place: Place): GeocoderHit {
  return { label: `${place.name}, ${countryName(place.country)}`, city: place.name, cityDistrictLabel: place.name, lat: place.lat, lon: place.lon };
}

export function makeEmbeddedGeocoder(load: () => Promise<Gazetteer> = loadGazetteer): Geocoder {
  let near: Near | null = null;
  return {
    async reverse(lat, lon): Promise<PlaceLabel> {
      const gazetteer = await load();
      near = { lat, lon };
      const town = gazetteer.nearest(lat, lon);
      if (!town) throw new Error("no town near this place");
      return { label: town.name, city: town.name, cityDistrictLabel: town.name };
    },
    async search(query) {
      return (await load()).search(query, { near }).map(hitOf);
    },
  };
}

export const embeddedGeocoder = makeEmbeddedGeocoder();
