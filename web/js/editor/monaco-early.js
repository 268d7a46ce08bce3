// Begins loading the editor from the document's head, while the page's own script is still on
// its way: the editor is the largest part of start-up. Its module (monaco/editor.js, built from
// Monaco's sources) and its stylesheet load side by side; monaco-loader.js takes over the load
// begun here, and should this one fail, it loads the editor itself.
(function () {
  var sheet = document.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = '/monaco/editor.css';
  var styled = new Promise(function (resolve, reject) {
    sheet.onload = resolve;
    sheet.onerror = function () { reject(new Error('could not load /monaco/editor.css')); };
  });
  sheet.dataset.editorStyle = '';
  document.head.appendChild(sheet);
  var load = Promise.all([import('/monaco/editor.js'), styled]).then(function (loaded) {
    return loaded[0].default;
  });
  load.catch(function () { /* monaco-loader.js tries again */ });
  Object.defineProperty(window, '__vermoleMonacoLoad', { value: load });
})();
