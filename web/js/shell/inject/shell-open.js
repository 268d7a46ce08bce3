// Added by the shell to the app's page at document start: a link with target "_blank" to an
// http, https, mailto or tel address opens in the system browser instead of the web view.
(() => {
  const handler = window.webkit?.messageHandlers?.vermole;
  const ipc = window.__VERMOLE_IPC__;
  if (!handler || !ipc) return;
  const schemes = ['http://', 'https://', 'mailto:', 'tel:'];

  function nearestLink(node) {
    for (let el = node; el; el = el.parentElement) {
      if (el.tagName === 'A') return el;
    }
    return null;
  }

  function onClick(event) {
    const link = nearestLink(event.target);
    if (!link) return;
    const address = link.href;
    if (!address || !schemes.some((s) => address.startsWith(s)) || link.target !== '_blank') return;
    event.preventDefault();
    // A refusal surfaces as the page's own unhandled rejection, which it knows to keep quiet.
    handler
      .postMessage(JSON.stringify({ token: ipc.token, service: 'shell', op: 'open', args: { path: address } }))
      .then((raw) => {
        const reply = JSON.parse(raw);
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
      });
  }

  const attach = () => window.document.body?.addEventListener('click', onClick);
  if (window.document.body) attach();
  else window.document.addEventListener('DOMContentLoaded', attach, { once: true });
})();
