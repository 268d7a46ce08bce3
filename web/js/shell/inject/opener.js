// Added by the shell to the app's page at document start: a main-button click on a link that
// asks for a new window (target "_blank", or Ctrl or Shift held) opens http, https, mailto and
// tel addresses with the system. The body's shell-open listener runs first and marks the
// click handled, so a "_blank" link opens once.
(() => {
  const handler = window.webkit?.messageHandlers?.vermole;
  const ipc = window.__VERMOLE_IPC__;
  if (!handler || !ipc) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];

  function schemeOf(address) {
    try {
      return new URL(address).protocol;
    } catch {
      return '';
    }
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = (event.composedPath?.() ?? []).find((el) => el?.tagName === 'A');
    const address = link?.href;
    if (!address) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    if (!schemes.includes(schemeOf(address))) return;
    event.preventDefault();
    handler
      .postMessage(JSON.stringify({ token: ipc.token, service: 'opener', op: 'open_url', args: { url: address } }))
      .then((raw) => {
        const reply = JSON.parse(raw);
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
      });
  });
})();
