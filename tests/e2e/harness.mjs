// Drives the real executable through WebKitWebDriver. Each app runs from a fresh folder that
// holds a copy of the executable (its state files live beside it) and its own HOME and XDG
// folders; the folder keeps the app's output and, on failure, a screenshot.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, By, until } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, '../..');
const buildDir = process.env.VERMOLE_BUILD_DIR ?? path.join(top, 'build');
const runsDir = path.join(here, '.runs');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitFor(check, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

function copyExecutable(appDir) {
  fs.mkdirSync(appDir, { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'vermole-editor'), path.join(appDir, 'vermole-editor'));
  fs.chmodSync(path.join(appDir, 'vermole-editor'), 0o755);
  const resources = path.join(buildDir, 'resources');
  if (fs.existsSync(resources)) fs.cpSync(resources, path.join(appDir, 'resources'), { recursive: true, verbatimSymlinks: true });
}

/**
 * Starts the app. Options:
 *   name: a label for the run folder;
 *   settings, session: objects written as settings.json / session.json beside the executable;
 *   files: { relativePath: text } written below the run folder before start;
 *   env: extra environment for the app.
 */
export async function startApp({ name = 'app', settings, session, files = {}, env = {} } = {}) {
  fs.mkdirSync(runsDir, { recursive: true });
  const root = fs.mkdtempSync(path.join(runsDir, `${name.replace(/[^\w-]+/g, '_')}-`));
  const appDir = path.join(root, 'app');
  const home = path.join(root, 'home');
  copyExecutable(appDir);
  const xdg = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
  };
  for (const d of Object.values(xdg)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  if (settings) fs.writeFileSync(path.join(appDir, 'settings.json'), JSON.stringify(settings, null, 2));
  if (session) fs.writeFileSync(path.join(appDir, 'session.json'), JSON.stringify(session));
  for (const [rel, text] of Object.entries(files)) {
    const p = path.join(root, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, text);
  }

  // The driver starts this wrapper, which records the app's output and exit code.
  const log = path.join(root, 'app.log');
  const exitFile = path.join(root, 'exit-code');
  const wrapper = path.join(root, 'run-app.sh');
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\n"${path.join(appDir, 'vermole-editor')}" "$@" >>"${log}" 2>&1\necho $? >"${exitFile}"\n`,
    { mode: 0o755 },
  );

  const port = await freePort();
  const driverEnv = { ...process.env, ...xdg, ...env };
  delete driverEnv.DBUS_SESSION_BUS_ADDRESS;
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: driverEnv,
    stdio: ['ignore', fs.openSync(path.join(root, 'driver.log'), 'a'), fs.openSync(path.join(root, 'driver.log'), 'a')],
  });
  await waitFor(
    () => new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    }),
    { what: 'WebKitWebDriver' },
  );

  const caps = {
    browserName: 'vermole-editor',
    'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] },
  };
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  const app = new App({ root, appDir, home, xdg, driver, driverProc, exitFile, log });
  await app.waitForPage();
  return app;
}

export class App {
  constructor(fields) {
    Object.assign(this, fields);
    this.stopped = false;
  }

  async waitForPage() {
    await this.driver.wait(async () => {
      const url = await this.driver.getCurrentUrl();
      if (!url.startsWith('vermole://app/')) return false;
      return (await this.driver.executeScript('return document.readyState')) === 'complete';
    }, 15000);
  }

  /** Calls a command through the page's bridge; answers { ok, value } or { ok: false, error }. */
  async invoke(command, args) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       import('/js/bridge.js')
         .then((m) => m.invoke(arguments[0], arguments[1]))
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error, type: typeof error }));`,
      command,
      args,
    );
  }

  /** Runs a script in the page (a function body; `arguments` as for executeScript). */
  script(body, ...args) {
    return this.driver.executeScript(body, ...args);
  }

  asyncScript(body, ...args) {
    return this.driver.executeAsyncScript(body, ...args);
  }

  find(css) {
    return this.driver.findElement(By.css(css));
  }

  waitForElement(css, timeout = 10000) {
    return this.driver.wait(until.elementLocated(By.css(css)), timeout);
  }

  async screenshot(name) {
    const data = await this.driver.takeScreenshot();
    const file = path.join(this.root, `${name}.png`);
    fs.writeFileSync(file, data, 'base64');
    return file;
  }

  /** Closes the main window as a user would and answers the process's exit code. */
  async closeWindow() {
    await this.driver.close();
    const code = await waitFor(() => fs.existsSync(this.exitFile) && fs.readFileSync(this.exitFile, 'utf8').trim(), {
      what: 'the app to exit',
    });
    await this.stop();
    return Number(code);
  }

  /** Ends the session and the driver; keeps a screenshot first when `failed`. */
  async stop({ failed = false } = {}) {
    if (this.stopped) return;
    this.stopped = true;
    if (failed) {
      try { await this.screenshot('failure'); } catch { /* the window may be gone */ }
    }
    try { await this.driver.quit(); } catch { /* already closed */ }
    this.driverProc.kill('SIGTERM');
    if (!failed && !process.env.VERMOLE_KEEP_RUNS) fs.rmSync(this.root, { recursive: true, force: true });
    else console.log(`app output kept in ${this.root}`);
  }
}

/** Starts an app for one test and stops it afterwards, keeping its folder when the test fails. */
export async function withApp(t, options, body) {
  const app = await startApp({ name: t.name, ...options });
  let failed = true;
  try {
    await body(app);
    failed = false;
  } finally {
    await app.stop({ failed });
  }
}
