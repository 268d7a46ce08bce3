// The cached theme, applied before the first paint; the settings apply the saved one later.
// A file of its own: the app's documents run no inline script.
(function () {
  try {
    var theme = localStorage.getItem('vermole-theme');
    if (theme) document.documentElement.setAttribute('data-theme', theme);
  } catch (e) { /* no storage: the settings still apply the theme */ }
})();
