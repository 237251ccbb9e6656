// Runs before the UI's bundle: the UI's styles need colour mixing and registered
// custom properties, so an engine without them gets the notice instead of a broken page.
(function () {
  var supported = false;
  try {
    supported = !!(
      window.CSS &&
      typeof CSS.supports === "function" &&
      CSS.supports("color", "color-mix(in srgb, red, blue)") &&
      typeof CSS.registerProperty === "function"
    );
  } catch (e) {
    supported = false;
  }
  if (!supported) document.documentElement.className += " webview-unsupported";
})();
