// Begins loading Monaco from the document's head, while the page's own scripts are still on their
// way: the editor is the largest part of start-up, and its files come one after another (the AMD
// loader, then the editor, then its stylesheet and texts). monaco-loader.js takes over the load
// begun here; should this one fail, it loads the editor itself.
(function () {
  var load = new Promise(function (resolve, reject) {
    // The AMD loader came just before this script; without it monaco-loader.js loads it itself.
    if (typeof window.require !== 'function' || typeof window.require.config !== 'function') {
      reject(new Error('the AMD loader is not there'));
      return;
    }
    window.require.config({ paths: { vs: '/vs' } });
    window.require(['vs/editor/editor.main'], function (api) { resolve(window.monaco || api); }, reject);
  });
  load.catch(function () { /* monaco-loader.js tries again */ });
  Object.defineProperty(window, '__vermoleMonacoLoad', { value: load });
})();
