// Fills in the too-old notice once the body is parsed. Never throws: a failed test
// or bridge call leaves the notice as it is.
(function () {
  try {
    var root = document.documentElement;
    if (!/(^|\s)webview-unsupported(\s|$)/.test(root.className)) return;

    var ua = navigator.userAgent || "";
    var platform = "linux";
    if (/Android/.test(ua)) platform = "android";
    else if (/iPhone|iPad|iPod/.test(ua)) platform = "ios";
    else if (/Windows/.test(ua)) platform = "windows";
    else if (/Macintosh/.test(ua)) platform = "macos";

    var hints = document.querySelectorAll("#webview-too-old [data-platform]");
    for (var i = 0; i < hints.length; i++) {
      if (hints[i].getAttribute("data-platform") === platform) hints[i].style.display = "block";
    }

    var found = document.getElementById("wv-found");
    var chrome = /Chrome\/(\d+(?:\.\d+)*)/.exec(ua);
    var safari = /\bVersion\/(\d+(?:\.\d+)*)/.exec(ua);
    if (found) {
      if (chrome) found.textContent = "Found: Chromium " + chrome[1];
      else if (safari) found.textContent = "Found: WebKit (Safari " + safari[1] + ")";
    }

    var shell = window.__QARVO_SHELL__;
    if (shell && typeof shell.invoke === "function" && found) {
      var engine =
        platform === "linux"
          ? "Chromium "
          : platform === "windows"
            ? "WebView2 "
            : platform === "android"
              ? "Android System WebView "
              : "WebKit ";
      Promise.resolve()
        .then(function () {
          return shell.invoke("webview_version");
        })
        .then(
          function (version) {
            if (typeof version === "string" && version.length > 0) found.textContent = "Found: " + engine + version;
          },
          function () {},
        );
    }

    var button = document.getElementById("wv-continue");
    if (button) {
      button.addEventListener("click", function () {
        root.className = root.className.replace(/(^|\s)webview-unsupported(?=\s|$)/g, " ").trim();
      });
    }
  } catch (e) {
    // The notice stays as the check left it.
  }
})();
