// The page's Notification API, answered by the notification plugin. A notification is
// shown by the desktop as soon as it is constructed; the object handed back does
// nothing more. The platform flag below is written in when the plugin is registered.
(() => {
  const platformFlag = __TEMPLATE_windows__;
  const invoke = (cmd, args) => window.__QARVO_SHELL__.invoke(cmd, args || {});

  let permission = 'default';
  let internalWrite = false;
  const writePermission = (value) => {
    internalWrite = true;
    try {
      window.Notification.permission = value;
    } finally {
      internalWrite = false;
    }
  };

  window.Notification = function (title, options) {
    const opts = options || {};
    opts.title = title;
    Object.freeze(opts);
    invoke('plugin:notification|notify', { options: opts }).catch(() => {});
  };

  window.Notification.requestPermission = async () => {
    const answer = await invoke('plugin:notification|request_permission', {});
    writePermission(answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer);
    return answer;
  };

  Object.defineProperty(window.Notification, 'permission', {
    enumerable: true,
    get: () => permission,
    set: (value) => {
      if (!internalWrite) throw new Error('Readonly property');
      permission = value;
    },
  });

  const check = (attempt) => {
    const known = permission !== 'default' || platformFlag;
    const asked = known ? Promise.resolve(permission === 'granted') : invoke('plugin:notification|is_permission_granted', {});
    asked
      .then((granted) => writePermission(granted === null ? 'default' : granted ? 'granted' : 'denied'))
      .catch(() => {
        if (attempt < 5) setTimeout(() => check(attempt + 1), 300 * (attempt + 1));
      });
  };
  check(0);
})();
