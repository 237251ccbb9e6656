import { Pencil, Trash2 } from "lucide-react";
import { Send } from "../../../kit/icons";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { deleteDrawerCollection, drawerCollections, onDrawerCollectionsChanged, profileDb, saveDrawerCollection, type DrawerCollection } from "../../../db";
import { Button, ConfirmDialog, EmptyState, IconButton, TextField, VideoPoster, VirtualGrid, Picture, showToast, usePointerWording } from "../../../kit";
import { listedVideoPictures } from "../../../media/posters";
import { proxiedAddress } from "../../../media/addresses";
import { collectionItems, collectionMediaId, drawerTileGap, drawerTileMin, isVideoItem, tileAddress, type DrawerItem } from "./drawer";

// The drawer's collections, kept on this device only: made by picking drawer media in
// sending order, each sent in one tap as one message per medium still in the drawer.

function db() {
  try {
    return profileDb();
  } catch {
    return null;
  }
}

export function useDrawerCollections(): DrawerCollection[] {
  const [list, setList] = useState<DrawerCollection[]>([]);
  useEffect(() => {
    const d = db();
    if (!d) return;
    let live = true;
    drawerCollections(d).then(
      (l) => live && setList(l),
      (e: unknown) => console.warn("[drawer] collections not read", e),
    );
    const stop = onDrawerCollectionsChanged(d, (l) => live && setList(l));
    return () => {
      live = false;
      stop();
    };
  }, []);
  return list;
}

interface Editing {
  id: string | null;
  name: string;
  picked: string[];
}

export function DrawerCollections({ drawer, sending, onSend }: { drawer: readonly DrawerItem[]; sending: boolean; onSend(items: DrawerItem[]): void }) {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  const collections = useDrawerCollections();
  const [editing, setEditing] = useState<Editing | null>(null);
  const [nameError, setNameError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<DrawerCollection | null>(null);
  const usable = drawer.filter((i) => i.state === "ready" && collectionMediaId(i) !== null);

  const save = async () => {
    if (!editing) return;
    const name = editing.name.trim();
    if (name === "") {
      setNameError(t("chat.give_the_collection_a_name_to"));
      return;
    }
    const d = db();
    if (!d) return;
    const mediaIds = editing.picked.map((id) => Number(id));
    try {
      await saveDrawerCollection(d, { id: editing.id ?? crypto.randomUUID(), name, mediaIds });
      setEditing(null);
    } catch (e) {
      console.warn("[drawer] collection not saved", e);
    }
  };

  const send = (c: DrawerCollection) => {
    const items = collectionItems(c.mediaIds, drawer);
    if (items.length === 0) {
      showToast(t("chat.none_of_this_collections_media_is"), "info");
      return;
    }
    onSend(items);
  };

  if (editing)
    return (
      <form
        className="chat-collection-editor"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <TextField
          label={t("chat_drawer.collection_name")}
          value={editing.name}
          error={nameError ?? undefined}
          onChange={(e) => {
            setNameError(null);
            setEditing({ ...editing, name: e.target.value });
          }}
        />
        <p className="chat-collection-hint">{t("chat_drawer.pick_in_order")}</p>
        <VirtualGrid
          className="chat-drawer-grid chat-drawer-tiles"
          aria-label={t("chat_drawer.edit_collection")}
          items={usable}
          getKey={(item) => item.mediaId}
          minColumnWidth={drawerTileMin}
          gap={drawerTileGap}
          renderItem={(item) => {
            const order = editing.picked.indexOf(item.mediaId);
            return (
              <div className="chat-drawer-tile">
                <button
                  type="button"
                  className="chat-drawer-item"
                  aria-pressed={order >= 0}
                  aria-label={`${t(isVideoItem(item) ? "chat.media_side.drawer_video" : "chat.media_side.drawer_photo", { id: item.mediaId })}${order >= 0 ? ` (${order + 1})` : ""}`}
                  onClick={() =>
                    setEditing({
                      ...editing,
                      picked: order >= 0 ? editing.picked.filter((x) => x !== item.mediaId) : [...editing.picked, item.mediaId],
                    })
                  }
                >
                  {isVideoItem(item) ? <VideoPoster {...listedVideoPictures(item)} rule="chat" /> : <Picture rule="chat" src={proxiedAddress(tileAddress(item))} alt="" loading="lazy" />}
                </button>
                {order >= 0 && (
                  <span className="chat-drawer-order" aria-hidden>
                    {order + 1}
                  </span>
                )}
              </div>
            );
          }}
        />
        <div className="chat-collection-actions">
          <Button onClick={() => setEditing(null)}>{t("chat.cancel")}</Button>
          <Button type="submit" variant="primary">
            {t("common.save")}
          </Button>
        </div>
      </form>
    );

  return (
    <div className="chat-collections">
      <p className="chat-collection-hint">{t("chat.collections_group_drawer_photos_so_you", { context: pointer })}</p>
      {collections.length === 0 ? (
        <EmptyState title={t("chat.collections")} />
      ) : (
        <ul className="chat-collection-list" aria-label={t("chat.collections")}>
          {collections.map((c) => (
            <li key={c.id} className="chat-collection">
              <span className="chat-collection-text">
                <strong>{c.name}</strong>
                <span>{t("chat_drawer.collection_count", { count: c.mediaIds.length })}</span>
              </span>
              <IconButton size="sm" variant="primary" label={t("chat_drawer.send_collection", { name: c.name })} icon={<Send />} disabled={sending} onClick={() => send(c)} />
              <IconButton
                size="sm"
                label={t("chat_drawer.edit_name", { name: c.name })}
                icon={<Pencil />}
                onClick={() => setEditing({ id: c.id, name: c.name, picked: c.mediaIds.map(String) })}
              />
              <IconButton size="sm" label={t("chat_drawer.delete_name", { name: c.name })} icon={<Trash2 />} onClick={() => setDeleting(c)} />
            </li>
          ))}
        </ul>
      )}
      <Button iconStart={<Pencil />} onClick={() => setEditing({ id: null, name: "", picked: [] })}>
        {t("chat_drawer.new_collection")}
      </Button>
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title={t("chat_drawer.delete_collection")}
        description={t("chat.only_the_collection_is_deleted_its")}
        confirmLabel={t("chat.delete")}
        cancelLabel={t("chat.cancel")}
        danger
        onConfirm={() => {
          const d = db();
          if (d && deleting) void deleteDrawerCollection(d, deleting.id).catch((e: unknown) => console.warn("[drawer] collection not deleted", e));
          setDeleting(null);
        }}
      />
    </div>
  );
}
