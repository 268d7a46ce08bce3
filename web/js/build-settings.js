// Build-time settings of the page. The native build writes its own copy of this module into
// the embedded page from its CMake options; this one holds the defaults for the page tests.
export const AI_SERVER_URL = 'https://api.vermole.example';
// The browser dialog's teaching-material shortcuts, in the order shown.
export const TEACHING_MATERIALS = [
  { label: 'Python ドキュメント', url: 'https://docs.python.org/ja/3/' },
  { label: 'Python チュートリアル', url: 'https://docs.python.org/ja/3/tutorial/' },
];
