import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { PlaceSearch, type Geocoder, type GeocoderHit, type SearchOutcome } from "./geocoder";

// A place search as a person types it: the text, the places found for the latest text, and
// the trouble worth a word (a failed search, or none found) handed to `setProblem`, which
// the caller shares with its other steps. A superseded search's answer is dropped.
export function usePlaceSearch(geocoder: Geocoder, setProblem: (problem: string | null) => void) {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<GeocoderHit[]>([]);
  const search = useMemo(
    () =>
      new PlaceSearch(geocoder, (_q, outcome: SearchOutcome) => {
        if (outcome.kind === "aborted") return;
        if (outcome.kind === "failed") setProblem(t("browse_location.location_search_failed_try_again_in"));
        else {
          setProblem(outcome.hits.length === 0 ? t("browse_location.failed_to_search_location") : null);
          setHits(outcome.hits);
        }
      }),
    [geocoder, setProblem, t],
  );
  useEffect(() => () => search.stop(), [search]);
  const type = (text: string) => {
    setQuery(text);
    search.type(text);
  };
  return { query, hits, setHits, type };
}
