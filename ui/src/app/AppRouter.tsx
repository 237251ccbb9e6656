import { startTransition, useLayoutEffect, useState, type ReactNode } from "react";
import { matchPath, Router, UNSAFE_createBrowserHistory as createBrowserHistory } from "react-router";
import { LatestPathContext } from "./latestPath";
import { inboxPath, sharedAlbumsPath } from "./routes";

const inInbox = (pathname: string) => pathname !== sharedAlbumsPath && matchPath(inboxPath, pathname) !== null;

// The browser router draws every move in a transition, in time slices, so a screen whose
// code is still loading leaves the old screen up rather than a spinner. Opening a
// conversation from the inbox stays on a screen already drawn, where nothing can be
// waiting on code: drawn in slices, the pane only appeared later, so such a move is drawn
// at once, in the click that asked for it.
export function AppRouter({ children }: { children: ReactNode }) {
  const [history] = useState(() => createBrowserHistory({ window, v5Compat: true }));
  const [state, setState] = useState({ action: history.action, location: history.location });
  const [latestPath] = useState(() => () => history.location.pathname);
  useLayoutEffect(() => {
    let shown = history.location.pathname;
    return history.listen(({ action, location }) => {
      const urgent = inInbox(shown) && inInbox(location.pathname);
      shown = location.pathname;
      if (urgent) setState({ action, location });
      else startTransition(() => setState({ action, location }));
    });
  }, [history]);
  return (
    <Router location={state.location} navigationType={state.action} navigator={history}>
      <LatestPathContext.Provider value={latestPath}>{children}</LatestPathContext.Provider>
    </Router>
  );
}
