import { mainScreens, prepareBrowse, signInScreen } from "./languages";
import { galleryRun } from "./run";

const locale = "de-DE";
galleryRun("de", { signedIn: mainScreens(locale), sessionEnd: signInScreen(locale), language: { locale, prepare: prepareBrowse } });
