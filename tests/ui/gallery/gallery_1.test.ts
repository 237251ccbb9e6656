import { galleryRun } from "./run";
import { signedInRuns, signedOutScreens } from "./screens";

galleryRun("1", { signedOut: signedOutScreens, signedIn: signedInRuns[0] });
