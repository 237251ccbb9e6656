// The media queries the page's layout follows for the input at hand: a hovering fine pointer
// (a mouse or a touchpad), and with one a window wide enough for the desktop layout (the
// navigation rail in place of the bottom bar). React code follows them with the kit's
// useMediaQuery; start-up and the stored defaults read them where no hook runs.
export const finePointerQuery = "(hover: hover) and (pointer: fine)";
export const wideDesktopQuery = `${finePointerQuery} and (min-width: 900px)`;
