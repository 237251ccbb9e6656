import { mainScreens, prepareBrowse, signInScreen } from "./languages";
import { galleryRun } from "./run";

const locale = "ar-SA";
galleryRun("ar", { signedIn: mainScreens(locale), sessionEnd: signInScreen(locale), language: { locale, prepare: prepareBrowse, rightToLeft: true } });
