// Added by the shell to the app's page at document start: the page's alert becomes a native
// message that does not wait, and confirm a native question whose answer is a promise.
(() => {
  const handler = window.webkit?.messageHandlers?.vermole;
  const ipc = window.__VERMOLE_IPC__;
  if (!handler || !ipc) return;
  const question = (args) =>
    handler
      .postMessage(JSON.stringify({ token: ipc.token, service: 'dialog', op: 'message', args }))
      .then((raw) => {
        const reply = JSON.parse(raw);
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
        return reply.ok;
      });
  const text = (value) => (value === undefined ? '' : String(value));
  const title = () => window.document?.title ?? '';
  const replace = (name, fn) =>
    Object.defineProperty(window, name, { value: fn, configurable: true, writable: true });

  replace('alert', (message) => {
    question({ message: text(message), title: title(), kind: 'info', buttons: 'Ok' }).catch(() => {});
  });
  replace('confirm', (message) =>
    question({ message: text(message), title: title(), kind: 'info', buttons: 'OkCancel' }).then(
      (yes) => yes === true,
      () => false,
    ));
})();
