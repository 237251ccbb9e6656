// An unused TCP port on 127.0.0.1, for the browser's DevTools endpoint.
import { createServer } from "node:net";

export function freePort() {
  return new Promise((res) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}
