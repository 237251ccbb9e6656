import { mainScreens, prepareBrowse, signInScreen } from "./languages";
import { galleryRun } from "./run";

const locale = "pt-BR";
galleryRun("pt", { signedIn: mainScreens(locale), sessionEnd: signInScreen(locale), language: { locale, prepare: prepareBrowse } });
