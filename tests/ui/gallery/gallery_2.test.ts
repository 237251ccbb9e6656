import { galleryRun } from "./run";
import { signedInRuns } from "./screens";

galleryRun("2", { signedIn: signedInRuns[1] });
