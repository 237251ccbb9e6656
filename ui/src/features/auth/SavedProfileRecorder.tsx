import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { profileQueries, makeProfilesApi } from "../../domain/profiles/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { writeKey } from "../../storage/local";
import { useAuth } from "../../domain/auth/AuthProvider";
import { storedKeys } from "../../domain/auth/session";
import { savedPhotoDataUri } from "./savedPhoto";
import { savedProfiles } from "../../domain/auth/signOut";

// Keeps what the account switcher shows for this profile (its name and photo) on this
// device, so the switcher can name saved accounts while they are signed out.

interface OwnProfile {
  displayName?: unknown;
  media?: unknown;
  primaryMediaHash?: unknown;
  primaryExplicit?: unknown;
}

// The first photo that is not explicit, else the primary one when it is not.
export function shownPhotoHash(profile: OwnProfile): string | undefined {
  const media = Array.isArray(profile.media) ? (profile.media as { hash?: unknown; explicit?: unknown }[]) : [];
  const first = media.find((m) => typeof m?.hash === "string" && m.explicit !== true);
  if (first) return first.hash as string;
  return typeof profile.primaryMediaHash === "string" && profile.primaryExplicit !== true ? profile.primaryMediaHash : undefined;
}

export function SavedProfileRecorder() {
  const { userId, settingsReady } = useAuth();
  const api = useDomainApi(makeProfilesApi);
  const own = useQuery({ ...profileQueries.own(api), enabled: userId !== null && settingsReady });
  const profile = own.data as OwnProfile | undefined;
  useEffect(() => {
    if (!userId || !profile) return;
    const all = savedProfiles();
    const before = all[userId] ?? {};
    const displayName = typeof profile.displayName === "string" ? profile.displayName : before.displayName;
    const photoHash = shownPhotoHash(profile);
    const next = {
      ...before,
      displayName,
      photoHash,
      photoDataUri: photoHash === before.photoHash ? before.photoDataUri : undefined,
    };
    if (JSON.stringify(next) !== JSON.stringify(before)) writeKey(storedKeys.savedAccountProfiles, JSON.stringify({ ...all, [userId]: next }));
    if (!photoHash || next.photoDataUri) return;
    // Fetched once per new picture: a failure leaves the switcher its initials until the
    // next start finds the picture still missing.
    let current = true;
    savedPhotoDataUri(photoHash)
      .then((photoDataUri) => {
        const now = savedProfiles();
        if (!current || !photoDataUri || now[userId]?.photoHash !== photoHash) return;
        writeKey(storedKeys.savedAccountProfiles, JSON.stringify({ ...now, [userId]: { ...now[userId], photoDataUri } }));
      })
      .catch((error: unknown) => console.warn("[accounts] saved picture not fetched:", error));
    return () => {
      current = false;
    };
  }, [userId, profile]);
  return null;
}
