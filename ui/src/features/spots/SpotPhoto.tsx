import { ImagePlus, Pencil } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, Dialog, TextArea, TextField, Field, Picture } from "../../kit";
import { encodeGeohash } from "../../domain/location/geohash";
import { MapPicker, type PickedPlace } from "../map/MapPicker";
import type { SpotDetail } from "../../domain/spots/api";
import { DESCRIPTION_LIMIT, NAME_LIMIT, photoRights } from "./rules";
import { proxiedAddress } from "../../media/addresses";

type Spot = SpotDetail["spot"];

export interface SpotPhotoProps {
  spot: Spot;
  inRange: boolean;
  canAddPhoto: boolean;
  busy: boolean;
  onUpload: (file: File, replacing: boolean) => void;
  onRemove: () => void;
  onReport: () => void;
}

// The spot's picture and what the person may do with it: add one, replace or remove their
// own, or report someone else's.
export function SpotPhoto({ spot, inRange, canAddPhoto, busy, onUpload, onRemove, onReport }: SpotPhotoProps) {
  const { t } = useTranslation();
  const picker = useRef<HTMLInputElement>(null);
  const [removing, setRemoving] = useState(false);
  const [replacing, setReplacing] = useState(false);
  const rights = photoRights(spot, inRange, canAddPhoto);
  const pick = (replace: boolean) => {
    setReplacing(replace);
    picker.current?.click();
  };
  return (
    <section className="sp-photo-box" aria-label={t("cruising.photo")}>
      {spot.photoUrl && <Picture className="sp-photo" src={proxiedAddress(spot.photoUrl)} alt={spot.name} />}
      <input
        ref={picker}
        type="file"
        accept="image/*"
        hidden
        aria-label={t("cruising.add_photo")}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) onUpload(file, replacing);
        }}
      />
      <div className="sp-actions">
        {rights.add && (
          <Button size="sm" disabled={busy} onClick={() => pick(false)}>
            <ImagePlus aria-hidden="true" /> {t("cruising.add_photo")}
          </Button>
        )}
        {rights.replace && (
          <Button size="sm" disabled={busy} onClick={() => pick(true)}>
            {t("cruising.replace_photo")}
          </Button>
        )}
        {rights.remove && (
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => setRemoving(true)}>
            {t("cruising.remove_photo")}
          </Button>
        )}
        {rights.report && (
          <Button size="sm" variant="ghost" disabled={busy} onClick={onReport}>
            {t("cruising.report_photo")}
          </Button>
        )}
      </div>
      <ConfirmDialog
        open={removing}
        onOpenChange={setRemoving}
        title={t("cruising.remove_this_spots_photo")}
        confirmLabel={t("cruising.remove_photo")}
        cancelLabel={t("right_now.cancel")}
        danger
        onConfirm={onRemove}
      />
    </section>
  );
}

export interface SpotEdit {
  name: string;
  description: string;
  geohash: string;
}

// Name, description and place of a spot, for its suggester or the author of its photo. The
// place stays where it is unless the person moves it to where they are now or picks it on the map.
export function SpotEditButton({ spot, here, busy, onSave }: { spot: Spot; here: { lat: number; lon: number } | null; busy: boolean; onSave: (edit: SpotEdit) => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [name, setName] = useState(spot.name);
  const [description, setDescription] = useState(spot.description ?? "");
  const [moveHere, setMoveHere] = useState(false);
  const [picked, setPicked] = useState<PickedPlace | null>(null);
  const [picking, setPicking] = useState(false);
  const valid = name.trim().length > 0 && name.length <= NAME_LIMIT && description.length <= DESCRIPTION_LIMIT;
  const save = () => {
    if (!valid) return;
    const at = picked ?? (moveHere && here ? here : { lat: spot.lat, lon: spot.lon });
    onSave({ name: name.trim(), description: description.trim(), geohash: encodeGeohash(at.lat, at.lon) });
    setOpen(false);
  };
  return (
    <>
      <Button
        size="sm"
        variant="ghost"
        onClick={() => {
          setName(spot.name);
          setDescription(spot.description ?? "");
          setMoveHere(false);
          setPicked(null);
          setOpen(true);
        }}
      >
        <Pencil aria-hidden="true" /> {t("cruising.edit")}
      </Button>
      <Dialog
        open={open}
        onOpenChange={setOpen}
        title={t("cruising.edit_spot")}
        size="sm"
        footer={
          <>
            <Button onClick={() => setOpen(false)}>{t("right_now.cancel")}</Button>
            <Button variant="primary" disabled={!valid} loading={busy} onClick={save}>
              {t("right_now.save")}
            </Button>
          </>
        }
      >
        <form
          className="sp-edit"
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          <TextField label={t("cruising.name")} value={name} maxLength={NAME_LIMIT} required onChange={(e) => setName(e.target.value)} />
          <Field label={t("cruising.description")}>
            <TextArea value={description} maxLength={DESCRIPTION_LIMIT} rows={3} onChange={(e) => setDescription(e.target.value)} />
          </Field>
          {picked && <p className="sp-muted">{picked.label}</p>}
          {here && (
            <Button
              size="sm"
              variant={moveHere && !picked ? "primary" : "secondary"}
              aria-pressed={moveHere && !picked}
              onClick={() => {
                setPicked(null);
                setMoveHere(!moveHere);
              }}
            >
              {t("cruising.use_this_location")}
            </Button>
          )}
          <Button size="sm" onClick={() => setPicking(true)}>
            {t("cruising.choose_on_the_map")}
          </Button>
        </form>
        <MapPicker
          open={picking}
          onOpenChange={setPicking}
          title={t("cruising.where_is_the_spot")}
          confirmLabel={t("cruising.use_this_location")}
          start={picked ?? { lat: spot.lat, lon: spot.lon }}
          onPick={(place) => {
            setPicked(place);
            setMoveHere(false);
            setPicking(false);
          }}
        />
      </Dialog>
    </>
  );
}
