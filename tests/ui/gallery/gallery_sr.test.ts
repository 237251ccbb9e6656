import { mainScreens, prepareBrowse, signInScreen } from "./languages";
import { galleryRun } from "./run";

const locale = "sr-Cyrl-RS";
galleryRun("sr", { signedIn: mainScreens(locale), sessionEnd: signInScreen(locale), language: { locale, prepare: prepareBrowse } });
