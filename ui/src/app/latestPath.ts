import { createContext, useContext } from "react";
import { useLocation } from "react-router";

// While a move is drawn, the screens still show (and useLocation still names) the route
// being left. A press that compares itself with the route must compare with where the app
// is going, or a tab pressed for the screen being left is taken for a press on the current
// tab and dropped. The app's router hands in its history's path; under another router
// (tests) the drawn route stands in.
export const LatestPathContext = createContext<(() => string) | null>(null);

export function useLatestPath(): () => string {
  const latest = useContext(LatestPathContext);
  const { pathname } = useLocation();
  return latest ?? (() => pathname);
}
