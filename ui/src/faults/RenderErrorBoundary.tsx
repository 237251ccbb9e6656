import { Component, type ErrorInfo, type ReactNode } from "react";
import { addFault } from "./crashOverlay";

// Around the whole application: a render that fails replaces the UI until a reload.

const title = "Render error";

interface State {
  error: Error | null;
}

export class RenderErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const e = error instanceof Error ? error : new Error(String(error));
    addFault(`${title}: ${e.message}`, [e.stack, info.componentStack].filter(Boolean).join("\n"));
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="render-crash" role="alert">
        <div className="render-crash-title">
          {title}: {error.message}
        </div>
        <pre>{error.stack}</pre>
      </div>
    );
  }
}
