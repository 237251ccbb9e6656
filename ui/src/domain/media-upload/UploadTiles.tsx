import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { UploadProgressBar } from "../../kit";
import type { ProgressListener, UploadProgress } from "./progress";
import "./uploadTiles.css";

// Files going up one after another, each shown as a tile with its name and progress until
// its upload ends; a second batch waits behind the first.

export interface UploadTile {
  key: number;
  name: string;
  progress: UploadProgress;
}

export function useUploadTiles() {
  const [tiles, setTiles] = useState<readonly UploadTile[]>([]);
  const next = useRef(0);
  const line = useRef<Promise<unknown>>(Promise.resolve());

  // Queues `work` behind every earlier one; its tile shows from now until it settles.
  const run = useCallback(<T,>(name: string, work: (onProgress: ProgressListener) => Promise<T>): Promise<T> => {
    const key = next.current++;
    setTiles((list) => [...list, { key, name, progress: { phase: "preparing", percent: 0 } }]);
    const onProgress: ProgressListener = (progress) => setTiles((list) => list.map((tile) => (tile.key === key ? { ...tile, progress } : tile)));
    const done = line.current.then(() => work(onProgress));
    const settled = done.finally(() => setTiles((list) => list.filter((tile) => tile.key !== key)));
    line.current = settled.catch(() => undefined);
    return settled;
  }, []);

  return { tiles, run };
}

export function UploadTiles({ tiles, className }: { tiles: readonly UploadTile[]; className?: string }) {
  const { t } = useTranslation();
  if (tiles.length === 0) return null;
  return (
    <ul className={className ?? "upload-tiles"} aria-label={t("media_upload.uploads")}>
      {tiles.map((tile) => (
        <li key={tile.key} className="upload-tile" aria-label={tile.name}>
          <span className="upload-tile-name">{tile.name}</span>
          <UploadProgressBar progress={tile.progress} />
        </li>
      ))}
    </ul>
  );
}
