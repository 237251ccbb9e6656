export const appName = "Qarvo";

// The UI proper replaces this page; until then the window shows the app's name.
export function App() {
  return (
    <main className="app-name">
      <h1>{appName}</h1>
    </main>
  );
}
