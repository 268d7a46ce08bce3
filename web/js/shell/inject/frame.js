// Added by the shell to every document of the main view at document start, in the page's own
// world. It acts only in a page framed directly by the app's page (a browser viewer): it tells
// the app the page's address and title, and turns the page's requests for a new window (a link
// aimed at "_blank" or "_new", window.open with an address) into a request to the app.
//
// A document deeper down (a frame inside a framed page) reports nothing: its address and title
// are another origin's, which the platform hides from the page that frames it. Its requests for
// a new window are dropped, so what it does never reaches the app.
(() => {
  let depth;
  try {
    if (window === window.top) return; // the app's own page
    depth = window.parent === window.top ? 'first' : 'nested';
  } catch {
    return;
  }
  if (window.__vermoleInjected) return;
  try {
    Object.defineProperty(window, '__vermoleInjected', { value: true });
  } catch {
    return;
  }

  const first = depth === 'first';

  // The shell refuses every srcdoc document, since one inside the app's page would share the
  // app's origin and the engine does not say which frame navigates. A browsed page's own srcdoc
  // frames are shown from a blob of the same markup instead: made here, in the page's world, the
  // blob has the page's origin and policy, as the srcdoc document would. As in a srcdoc document,
  // links resolve against the page's address unless the markup sets a base of its own, and the
  // document is never in quirks mode (a doctype first, then the base).
  const blobOfMarkup = (frame) => {
    const markup = frame.getAttribute('srcdoc');
    if (markup === null) return;
    const doctype = /^\s*<!doctype[^>]*>/i.exec(markup)?.[0] ?? '';
    const base = /<base[\s>]/i.test(markup) ? '' : `<base href="${document.baseURI.replaceAll('&', '&amp;').replaceAll('"', '&quot;')}">`;
    frame.removeAttribute('srcdoc');
    const parts = [doctype || '<!DOCTYPE html>', base, markup.slice(doctype.length)];
    frame.src = URL.createObjectURL(new Blob(parts, { type: 'text/html' }));
  };
  const framesIn = (node) => (node.nodeName === 'IFRAME' ? [node] : node.querySelectorAll?.('iframe[srcdoc]') ?? []);
  new MutationObserver((changes) => {
    for (const change of changes) {
      if (change.type === 'attributes') blobOfMarkup(change.target);
      else for (const node of change.addedNodes) for (const frame of framesIn(node)) blobOfMarkup(frame);
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['srcdoc'] });
  const post = (message) => {
    try {
      window.parent.postMessage(message, '*');
    } catch {
      // A parent that went away hears nothing.
    }
  };

  // In the framed page exactly these two; a spelling such as "_BLANK" is left to the view's own
  // new-window request. Deeper down every spelling is dropped.
  const asksForNewWindow = (target) => ['_blank', '_new'].includes(first ? target : String(target).toLowerCase());

  // A new window only in answer to the user: the input has to be a real one in this frame (the
  // page's scripts can neither fake it nor start it), and one input opens one window, so a loop
  // of window.open, even in a click handler, opens one tab at most. What is read here is taken
  // before the page's own scripts run, so the page cannot change it.
  const apply = Reflect.apply;
  const activation = navigator.userActivation;
  const isActive = activation && Object.getOwnPropertyDescriptor(Object.getPrototypeOf(activation), 'isActive')?.get;
  let inputs = 0;
  let spentAt = -1;
  for (const type of ['keydown', 'mousedown', 'pointerdown', 'pointerup', 'touchend']) {
    window.addEventListener(type, (event) => {
      if (event.isTrusted) inputs += 1;
    }, true);
  }
  const userAsked = () => {
    if (!isActive || !apply(isActive, activation, []) || spentAt === inputs) return false;
    spentAt = inputs;
    return true;
  };

  document.addEventListener('click', (event) => {
    let link = event.target;
    while (link && link.tagName !== 'A') link = link.parentElement;
    if (!link || !link.href || !asksForNewWindow(link.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (first && userAsked()) post({ type: '__vermole_open_url', url: link.href });
  }, true);

  const builtInOpen = window.open;
  window.open = function open(url, target, features) {
    if (!first) return null;
    if (url) {
      if (userAsked()) post({ type: '__vermole_open_url', url: String(url) });
      return null;
    }
    return apply(builtInOpen, window, [url, target, features]);
  };

  if (!first) return;

  // A page that rewrites itself all the time (a clock) sends its title once, not on every change.
  // The watch sees the document as it is parsed; its title goes out only after the address.
  let lastTitle = '';
  let addressSent = false;
  const reportTitle = () => {
    if (!addressSent) return;
    const title = document.title;
    if (!title || title === lastTitle) return;
    lastTitle = title;
    post({ type: '__vermole_page_title', url: location.href, title });
  };

  const ready = () => setTimeout(() => {
    post({ type: '__vermole_navigation', url: location.href });
    setTimeout(() => {
      addressSent = true;
      reportTitle();
    }, 100);
  }, 50);
  if (document.readyState === 'interactive' || document.readyState === 'complete') ready();
  else document.addEventListener('DOMContentLoaded', ready, { once: true });

  const watched = document.querySelector('title') ?? document.head ?? document.documentElement;
  if (watched) {
    new MutationObserver(reportTitle).observe(watched, { subtree: true, childList: true, characterData: true });
  }
})();
