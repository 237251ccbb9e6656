import { galleryRun } from "./run";
import { signedInRuns } from "./screens";

galleryRun("3", { signedIn: signedInRuns[2] });
