// A per-user record read once at a time: screens and workers that ask for it together share
// the read under way, since a second read started meanwhile would put back, after a change
// was written, the record it read before that change. `loaded` says the user's record is
// already held, so nothing needs reading.
export function oneReadPerUser(read: (userId: string) => Promise<void>, loaded: (userId: string) => boolean): (userId: string) => Promise<void> {
  let reading: { userId: string; done: Promise<void> } | null = null;
  return (userId) => {
    if (reading?.userId === userId) return reading.done;
    if (loaded(userId)) return Promise.resolve();
    const done = read(userId).finally(() => {
      if (reading?.done === done) reading = null;
    });
    reading = { userId, done };
    return done;
  };
}
