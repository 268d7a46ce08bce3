// Added by the shell to the app's page at document start: tells the window when the page's
// loading screen starts to go, so the loading screen the window paints itself until then goes
// with it. The page's own has long been painted by that time and fades out as usual.
(() => {
  // With the bridge token, which only the app's own page holds.
  const done = () => window.webkit.messageHandlers.vermoleLoadingDone.postMessage(String(window.__VERMOLE_IPC__?.token ?? ''));
  document.addEventListener('DOMContentLoaded', () => {
    const screen = document.getElementById('loading-screen');
    if (!screen || screen.classList.contains('hidden')) {
      done();
      return;
    }
    // The fade, or the element taken away without one.
    const watch = new MutationObserver(() => {
      if (screen.isConnected && !screen.classList.contains('hidden')) return;
      watch.disconnect();
      done();
    });
    watch.observe(screen, { attributes: true, attributeFilter: ['class'] });
    watch.observe(screen.parentNode, { childList: true });
  }, { once: true });
})();
