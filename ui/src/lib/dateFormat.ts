// Dates and times as the locale writes them, with one formatter per locale and set of
// options. `Date.prototype.toLocale*String` builds a new formatter on every call, about a
// millisecond each: a long conversation laying out its day headers and times spent most
// of a frame on that alone.

const formatters = new Map<string, Intl.DateTimeFormat>();

export function dateFormatter(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f;
}

// The same text as `new Date(at).toLocaleDateString(locale, options)` or
// `toLocaleTimeString` when `options` name the fields, as every caller here does.
export function formatDateTime(at: number | Date, locale: string, options: Intl.DateTimeFormatOptions): string {
  return dateFormatter(locale, options).format(at);
}
