import { galleryRun } from "./run";
import { sessionEndScreens, signedInRuns } from "./screens";

galleryRun("4", { signedIn: signedInRuns[3], sessionEnd: sessionEndScreens });
