import { AlertTriangle, CheckCircle2, Clock, Loader2, PauseCircle, UserCheck } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, Sheet, showToast } from "../../kit";
import { createStore } from "../../lib/store";
import { pageServiceDeps } from "../../net/domain";
import { profileDb } from "../../db";
import { useAuth } from "../auth/AuthProvider";
import { mediaFiles } from "../../media/files";
import { useQueryClient } from "@tanstack/react-query";
import { makeAlbumsApi } from "../albums/api";
import { makeChatApi } from "../chat/api";
import { uploadedMedia } from "../chat/media/attachments";
import { uploadAlbumPhoto, uploadAlbumVideo, uploadChatPhoto, uploadChatVideo } from "../media-upload";
import { makeBackupApi } from "./api";
import { useOwnRecording } from "./useOwnRecording";
import { RestoreTasks, taskLabelKeys, type RestoreMediaDeps, type RestoreTaskId, type ShownTask } from "./restoreTasks";
import "./backup.css";

let page: RestoreTasks | undefined;

// The profile the tasks work for, as the app frame last reported it.
const signedIn = createStore<string | null>(null);

// Told for every restored drawer item, so an open drawer shows it under its new id.
export const drawerRestoredEvent = "tz:drawer-media-restored";

// Restored media go up as the chat and album screens send theirs: a drawer item like a chat
// attachment, an album item without telling the album's viewers.
function pageMediaDeps(): RestoreMediaDeps {
  const albums = makeAlbumsApi(pageServiceDeps);
  const chat = makeChatApi(pageServiceDeps);
  return {
    readFile: (file) => mediaFiles().read(file),
    uploadDrawerItem: async (file) => {
      const video = file.type.startsWith("video/");
      const answer = video ? await uploadChatVideo(file) : await uploadChatPhoto(file);
      const contentType = typeof answer.contentType === "string" ? answer.contentType : file.type;
      return { mediaId: String(uploadedMedia(answer, contentType).mediaId), contentType };
    },
    addToDrawer: (mediaId) => chat.addMediaToDrawer(mediaId),
    announceDrawer: (announcement) => window.dispatchEvent(new CustomEvent(drawerRestoredEvent, { detail: announcement })),
    listOwnAlbums: async () => (await albums.listOwn()).map((a) => a.id),
    createAlbum: (name) => albums.create(name),
    uploadAlbumItem: async (albumId, file) => {
      const options = { announce: false };
      await (file.type.startsWith("video/") ? uploadAlbumVideo(albumId, file, options) : uploadAlbumPhoto(albumId, file, options));
    },
  };
}

// The page's restore tasks, made on first use.
export function restoreTasks(): RestoreTasks {
  page ??= new RestoreTasks({
    db: profileDb(),
    api: makeBackupApi(pageServiceDeps),
    media: pageMediaDeps(),
    userId: () => signedIn.get(),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    random: Math.random,
    log: (message, detail) => console.info(message, detail ?? ""),
  });
  return page;
}

// Starts the paced chains once a signed-in profile is ready; a reload or the next app
// start picks up whatever is still pending.
export function RestoreTasksWorker(): null {
  const { userId, settingsReady } = useAuth();
  const queryClient = useQueryClient();
  useEffect(() => {
    signedIn.set(userId);
    if (!userId || !settingsReady) return;
    void restoreTasks().startChains();
  }, [userId, settingsReady]);
  // After the effect above, so the recording sees the profile it starts for.
  useOwnRecording(userId, settingsReady, signedIn.get);
  useEffect(() => {
    const changed = () => void queryClient.invalidateQueries({ queryKey: ["chat-drawer"] });
    window.addEventListener(drawerRestoredEvent, changed);
    return () => window.removeEventListener(drawerRestoredEvent, changed);
  }, [queryClient]);
  return null;
}

// The task list, recomputed on every change and every 5 seconds.
export function useRestoreTaskList(): ShownTask[] {
  const [tasks, setTasks] = useState<ShownTask[]>([]);
  useEffect(() => {
    let live = true;
    const refresh = () =>
      void restoreTasks()
        .list()
        .then((list) => live && setTasks(list))
        .catch(() => {});
    refresh();
    const stop = restoreTasks().entries.subscribe(refresh);
    const timer = setInterval(refresh, 5000);
    return () => {
      live = false;
      stop();
      clearInterval(timer);
    };
  }, []);
  return tasks;
}

type T = (key: string, options?: Record<string, unknown>) => string;

export function stateText(t: T, task: ShownTask): string {
  switch (task.state) {
    case "running":
      return task.total > 1 ? t("restore_status.done_of_total", { done: task.done, total: task.total }) : t("restore_status.in_progress");
    case "queued":
      return t("restore_status.left_left_starts_automatically", { left: task.total });
    case "waiting_decision":
      return t("restore_status.waiting_for_your_decision");
    case "paused":
      return t("restore_status.paused_after_repeated_errors_left_left", { left: task.total });
    case "failed":
      return t("restore_status.failed_youll_be_asked_again_on");
    case "done":
      return t("restore_status.done");
  }
}

export function restoreSummary(t: T, tasks: readonly ShownTask[]): string {
  const open = tasks.filter((x) => x.state !== "done");
  const first = open.find((x) => x.state === "running") ?? open[0];
  if (!first) return t("restore_status.everything_restored");
  const head = `${t(taskLabelKeys[first.id])}: ${stateText(t, first)}`;
  return open.length > 1 ? `${head} · ${t("restore_status.summary_more", { count: open.length - 1 })}` : head;
}

const icons = {
  running: Loader2,
  queued: Clock,
  waiting_decision: UserCheck,
  paused: PauseCircle,
  failed: AlertTriangle,
  done: CheckCircle2,
} as const;

// The row (on the Backup & Restore screen, and as a banner atop the settings list) that
// opens the status sheet while any task is not done.
export function RestoreStatusRow({ banner = false }: { banner?: boolean }) {
  const { t } = useTranslation();
  const tasks = useRestoreTaskList();
  const [open, setOpen] = useState(false);
  if (!tasks.some((x) => x.state !== "done")) return null;
  const running = tasks.some((x) => x.state === "running");
  return (
    <>
      <button type="button" className="backup-status-row" data-banner={banner || undefined} onClick={() => setOpen(true)}>
        {running ? <Loader2 className="backup-spin" size={18} aria-hidden="true" /> : <Clock size={18} aria-hidden="true" />}
        <span className="backup-status-text">
          <strong>{t("restore_status.restore_still_running")}</strong>
          <span className="backup-muted">{restoreSummary(t, tasks)}</span>
        </span>
      </button>
      <RestoreStatusSheet open={open} onOpenChange={setOpen} tasks={tasks} />
    </>
  );
}

export function RestoreStatusSheet({
  open,
  onOpenChange,
  tasks,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tasks: readonly ShownTask[];
}) {
  const { t } = useTranslation();
  const [stopping, setStopping] = useState<RestoreTaskId | null>(null);
  const review = useCallback(() => {
    onOpenChange(false);
    window.dispatchEvent(new Event("tz-show-restored-profile-prompt"));
  }, [onOpenChange]);
  const stop = async (id: RestoreTaskId) => {
    try {
      await restoreTasks().stop(id);
    } catch {
      showToast(t("restore_status.couldnt_stop_this_step"), "error");
    }
    setStopping(null);
  };
  return (
    <Sheet
      open={open}
      onOpenChange={onOpenChange}
      title={t("restore_status.restore_status")}
      description={t("restore_status.data_that_lives_on_appnames_servers", { appName: "Qarvo" })}
      className="backup-sheet"
    >
      <ul className="backup-tasks">
        {tasks.map((task) => {
          const Icon = icons[task.state];
          const label = t(taskLabelKeys[task.id]);
          const profile = task.id === "profile_details" || task.id === "profile_photos";
          return (
            <li key={task.id} className="backup-task" data-task={task.id} data-state={task.state}>
              <Icon size={18} aria-hidden="true" className={task.state === "running" ? "backup-spin" : undefined} />
              <div className="backup-task-text">
                <span>{label}</span>
                <span className="backup-muted">{stateText(t, task)}</span>
                {task.state === "running" && task.total > 1 && (
                  <div className="backup-bar" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={task.total} aria-valuenow={task.done}>
                    <div className="backup-bar-fill" style={{ width: `${(task.done / task.total) * 100}%` }} />
                  </div>
                )}
              </div>
              <div className="backup-task-actions">
                {(task.state === "waiting_decision" || (task.state === "failed" && profile)) && (
                  <Button size="sm" variant="secondary" onClick={review}>
                    {t("restore_status.review")}
                  </Button>
                )}
                {(task.state === "paused" || task.state === "queued") && (
                  <Button size="sm" variant="secondary" onClick={() => void restoreTasks().run(task.id)}>
                    {t("restore_status.start_now")}
                  </Button>
                )}
                {task.state !== "done" && (
                  <Button size="sm" variant="ghost" onClick={() => setStopping(task.id)}>
                    {t("restore_status.stop")}
                  </Button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      <ConfirmDialog
        open={stopping !== null}
        onOpenChange={(o) => !o && setStopping(null)}
        title={t("restore_status.stop_restoring_label", { label: stopping ? t(taskLabelKeys[stopping]) : "" })}
        description={t("restore_status.what_isnt_restored_yet_is_dropped")}
        confirmLabel={t("restore_status.stop")}
        cancelLabel={t("common.cancel")}
        danger
        onConfirm={() => stopping && void stop(stopping)}
      />
    </Sheet>
  );
}
