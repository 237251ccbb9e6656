import { germanScreens, germanSignIn, locale, prepareBrowse } from "./german";
import { galleryRun } from "./run";

galleryRun("de", { signedIn: germanScreens, sessionEnd: germanSignIn, language: { locale, prepare: prepareBrowse } });
