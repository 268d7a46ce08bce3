// Drives the real executable through WebKitWebDriver. Each app runs from a fresh folder that
// holds a copy of the executable (its state files live beside it) and its own HOME and XDG
// folders; the folder keeps the app's output and, on failure, a screenshot.
// Links the app hands to the desktop go to a stand-in browser that only records them, and
// native dialogs can be answered from a script (`dialogAnswers`).
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Builder, By, until } from 'selenium-webdriver';
import { startFakeBackend } from '../fixtures/backend/server.mjs';

const run = promisify(execFile);

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, '../..');
const buildDir = process.env.VERMOLE_BUILD_DIR ?? path.join(top, 'build');
const runsDir = path.join(here, '.runs');

/** A file the build made (fixture programs and the like). */
export function buildFile(name) {
  return path.join(buildDir, name);
}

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

// How long a wait for a real condition may take before it fails. Generous, since a busy machine
// may be slow by a factor of ten; a condition that never comes is still caught, and every test
// has its own limit besides (tests/e2e/run.sh).
export const WAIT_LIMIT = 60000;
// Start-up on a machine loaded several times over its cores was seen to take over two minutes.
const START_LIMIT = 240000;

export async function waitFor(check, { timeout = WAIT_LIMIT, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

/**
 * The ids of the windows `xdotool search` finds with these options ([] when none). A window
 * destroyed while xdotool walks the window tree makes it fail with an X error (BadWindow), which
 * says nothing about the windows sought, so the search is made again.
 */
export async function searchWindows(...args) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      const { stdout } = await run('xdotool', ['search', ...args.map(String)]);
      return stdout.split('\n').filter(Boolean);
    } catch (e) {
      const stderr = String(e.stderr ?? '');
      if (e.code === 1 && stderr.trim() === '') return []; // nothing matched
      if (!stderr.includes('X Error') || attempt >= 50) throw e;
    }
  }
}

// The shipped Python runtime is large and only read, so every run links to the build's copy;
// everything else of the resources is copied, since a test may change it.
const SHARED_RESOURCES = new Set(['python']);

function copyExecutable(appDir, from = buildDir) {
  fs.mkdirSync(appDir, { recursive: true });
  fs.copyFileSync(path.join(from, 'vermole-editor'), path.join(appDir, 'vermole-editor'));
  fs.chmodSync(path.join(appDir, 'vermole-editor'), 0o755);
  const resources = path.join(from, 'resources');
  if (!fs.existsSync(resources)) return;
  const target = path.join(appDir, 'resources');
  fs.mkdirSync(target, { recursive: true });
  for (const entry of fs.readdirSync(resources)) {
    const from = path.join(resources, entry);
    if (SHARED_RESOURCES.has(entry)) fs.symlinkSync(fs.realpathSync(from), path.join(target, entry));
    else fs.cpSync(from, path.join(target, entry), { recursive: true, verbatimSymlinks: true });
  }
}

function writeSeed(base, files) {
  for (const [rel, content] of Object.entries(files)) {
    const p = path.join(base, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, content);
  }
}

// A desktop handler for web, mail and phone addresses that writes each address it is given
// to opened-urls.txt, so no test ever starts a real browser. While the file
// stand-in-browser-follows exists (`followLinks`), it also fetches each web address as a
// browser's navigation does, redirects included (the sign-in page sends it back to the app's
// listener), and keeps the final status in followed.txt and the page in followed-<n>.html.
function installStandInBrowser(root, xdg) {
  const script = path.join(root, 'stand-in-browser.sh');
  const q = (p) => `'${p.replaceAll("'", "'\\''")}'`;
  fs.writeFileSync(
    script,
    `#!/bin/sh
printf '%s\\n' "$1" >>${q(path.join(root, 'opened-urls.txt'))}
[ -e ${q(path.join(root, 'stand-in-browser-follows'))} ] || exit 0
case "$1" in http://*|https://*) ;; *) exit 0 ;; esac
n=$(wc -l <${q(path.join(root, 'opened-urls.txt'))})
code=$(curl --silent --noproxy '*' --location --max-redirs 5 --max-time 10 \\
  -H 'Sec-Fetch-Mode: navigate' -H 'Sec-Fetch-Dest: document' \\
  --output ${q(root)}/followed-$n.html --write-out '%{http_code}' -- "$1")
printf '%s %s\\n' "$n" "\${code:-000}" >>${q(path.join(root, 'followed.txt'))}
`,
    { mode: 0o755 },
  );
  const apps = path.join(xdg.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  fs.writeFileSync(
    path.join(apps, 'vermole-stand-in-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec="${script}" %u\nMimeType=${schemes.join(';')};\nNoDisplay=true\n`,
  );
  fs.writeFileSync(
    path.join(xdg.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=vermole-stand-in-browser.desktop`).join('\n')}\n`,
  );
}

/**
 * Starts the app. Options:
 *   name: a label for the run folder;
 *   settings, session: objects written as settings.json / session.json beside the executable;
 *   files: { relativePath: text or bytes } written below the run folder before start;
 *   appFiles: { relativePath: text or bytes } written beside the executable before start;
 *   dialogAnswers: { open: [...], save: [...], message: [...] } answers the native dialogs
 *     give instead of asking (each kind in order; none left: cancelled). Without it the
 *     real dialogs are shown;
 *   env: extra environment for the app;
 *   home: a folder to use as HOME (and the XDG folders below it) instead of a fresh one, so a
 *     second start can find the first one's website data; it outlives the run;
 *   firstRun: true to start with no website data at all, as a new user does, so the first-run
 *     tour and its sample project come up. Otherwise a home without website data is given data
 *     in which the tour was already seen, and start-up goes on as on any later start;
 *   waitForStartup: false to return once the page has loaded, before its start-up has finished;
 *   backend: true to start a fake backend on a free port in this process (tests/fixtures/backend),
 *     passed to the app as VERMOLE_SERVER_URL and stopped with the app; it is `app.backend`;
 *   build: the build folder to take the executable from (benchmarks compare builds);
 *   signedIn: true (with `backend`) to start signed in as tok-admin: a sign-in record with the token
 *     in clear beside the executable, which the app reads and stores protected;
 *   followLinks: true for a stand-in browser that also follows the web addresses it is given
 *     (`app.followLinks()` switches it later).
 */
export async function startApp({
  name = 'app', settings, session, files = {}, appFiles = {}, dialogAnswers, env: givenEnv = {}, home: givenHome, waitForStartup = true,
  backend, build, followLinks = false, signedIn = false, firstRun = false,
} = {}) {
  if (signedIn) {
    appFiles = { 'auth.json': JSON.stringify({ token: 'tok-admin', email: 'admin@vermole.test', name: '管理者 一郎' }), ...appFiles };
  }
  const fake = backend ? await startFakeBackend() : null;
  const env = fake ? { VERMOLE_SERVER_URL: fake.url, ...givenEnv } : givenEnv;
  try {
    return await launch({
      name, settings, session, files, appFiles, dialogAnswers, env, givenHome, waitForStartup, fake, build, followLinks, firstRun,
    });
  } catch (e) {
    await fake?.close();
    throw e;
  }
}

async function launch({
  name, settings, session, files, appFiles, dialogAnswers, env, givenHome, waitForStartup, fake, build, followLinks, firstRun,
}) {
  fs.mkdirSync(runsDir, { recursive: true });
  const root = fs.mkdtempSync(path.join(runsDir, `${name.replace(/[^\w-]+/g, '_')}-`));
  const appDir = path.join(root, 'app');
  const home = givenHome ?? path.join(root, 'home');
  copyExecutable(appDir, build);
  const xdg = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
  };
  for (const d of Object.values(xdg)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const webData = path.join(xdg.XDG_DATA_HOME, APP_ID);
  if (!firstRun && !fs.existsSync(webData)) fs.cpSync(await seenTourWebData(build), webData, { recursive: true });
  if (settings) fs.writeFileSync(path.join(appDir, 'settings.json'), JSON.stringify(settings, null, 2));
  if (session) fs.writeFileSync(path.join(appDir, 'session.json'), typeof session === 'string' ? session : JSON.stringify(session));
  writeSeed(root, files);
  writeSeed(appDir, appFiles);
  installStandInBrowser(root, xdg);
  if (followLinks) fs.writeFileSync(path.join(root, 'stand-in-browser-follows'), '');
  const dialogEnv = {};
  if (dialogAnswers) {
    dialogEnv.VERMOLE_DIALOG_ANSWERS = path.join(root, 'dialog-answers.json');
    dialogEnv.VERMOLE_DIALOG_LOG = path.join(root, 'dialog-log.jsonl');
    fs.writeFileSync(dialogEnv.VERMOLE_DIALOG_ANSWERS, JSON.stringify(dialogAnswers));
  }

  // The driver starts this wrapper, which records the app's output and exit code.
  const log = path.join(root, 'app.log');
  const exitFile = path.join(root, 'exit-code');
  const pidFile = path.join(root, 'app-pid');
  const wrapper = path.join(root, 'run-app.sh');
  // The app runs as the wrapper's child so its exit code can be kept; a stop of the wrapper is
  // passed on to it.
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\n"${path.join(appDir, 'vermole-editor')}" "$@" >>"${log}" 2>&1 &\npid=$!\necho $pid >"${pidFile}"\n` +
      `trap 'kill -TERM $pid 2>/dev/null' TERM INT HUP\nwait $pid\ncode=$?\n` +
      `while kill -0 $pid 2>/dev/null; do wait $pid; code=$?; done\necho $code >"${exitFile}"\n`,
    { mode: 0o755 },
  );

  const port = await freePort();
  // The silent update check of start-up never leaves the machine: unless a test gives its own,
  // the manifest address is a loopback port nothing listens on.
  const updateEnv = { VERMOLE_UPDATE_ENDPOINT: `http://127.0.0.1:${await freePort()}/update.json` };
  // No session bus reaches the app unless the test hands it one.
  const driverEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: undefined, ...xdg, ...dialogEnv, ...updateEnv, ...env };
  if (driverEnv.DBUS_SESSION_BUS_ADDRESS === undefined) delete driverEnv.DBUS_SESSION_BUS_ADDRESS;
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: driverEnv,
    stdio: ['ignore', fs.openSync(path.join(root, 'driver.log'), 'a'), fs.openSync(path.join(root, 'driver.log'), 'a')],
  });
  driverProc.unref();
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
  // The session starts once the app has connected to the driver. An app that ends before that
  // (it could not start) or never connects must fail the test at once, not leave it waiting.
  let driver;
  let connected = false;
  try {
    driver = await Promise.race([
      new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build(),
      waitFor(() => connected || fs.existsSync(exitFile), { timeout: START_LIMIT, interval: 200, what: 'the app to connect' })
        .then(() => {
          if (connected) return new Promise(() => {}); // the session won the race
          throw new Error(`the app ended before its session began (exit code ${fs.readFileSync(exitFile, 'utf8').trim()})`);
        }, (e) => {
          if (connected) return new Promise(() => {});
          throw e;
        }),
    ]);
    connected = true;
    // A page script (a few bridge calls, say) may take as long as any other wait on a busy machine.
    await driver.manage().setTimeouts({ script: WAIT_LIMIT });
  } catch (e) {
    driverProc.kill('SIGKILL');
    const output = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').slice(-30).join('\n') : '';
    throw new Error(`${e.message}\napp output kept in ${root}:\n${output}`);
  }
  const app = new App({ root, appDir, home, xdg, driver, driverProc, exitFile, log, pidFile, dialogEnv, backend: fake });
  try {
    await app.waitForPage({ startup: waitForStartup });
  } catch (e) {
    // A page that never came up must not leave its app and driver behind.
    await app.stop({ failed: true });
    throw e;
  }
  return app;
}

// The app's identifier: its website data lives in a folder of this name below XDG_DATA_HOME.
export const APP_ID = 'com.vermole.editor';
let seenTourMaking = null;

/**
 * Website data in which the first-run tour was seen, so that a test meets the page as on any
 * later start. Made once for each build by a real first start that is then closed as a user
 * closes it (so the web engine writes its storage out), and shared by the test files after that.
 */
export function seenTourWebData(build) {
  seenTourMaking ??= (async () => {
    const exe = fs.statSync(path.join(build ?? buildDir, 'vermole-editor'));
    const kept = path.join(runsDir, `seen-tour-${Math.round(exe.mtimeMs)}-${exe.size}`);
    if (fs.existsSync(kept)) return kept;
    fs.mkdirSync(runsDir, { recursive: true });
    const home = fs.mkdtempSync(path.join(runsDir, 'seen-tour-home-'));
    try {
      const app = await launch({
        name: 'seen-tour', files: {}, appFiles: {}, env: {}, givenHome: home, waitForStartup: true, build, firstRun: true,
      });
      try {
        // Only the mark: nothing else of this start (a cached theme, a zoom) is carried over.
        await app.script("localStorage.clear(); localStorage.setItem('vermole_tutorial_done', 'true')");
        // A first start may still be making the virtual environment, which a busy machine
        // takes long over: the close waits as long as a start may take.
        await app.driver.close();
        await waitFor(() => fs.existsSync(app.exitFile), { timeout: START_LIMIT, interval: 200, what: 'the seen-tour app to end' });
      } finally {
        await app.stop();
      }
      const made = `${kept}.${process.pid}`;
      // The web engine's data only: never a key of the app's own kept in the same folder.
      fs.cpSync(path.join(home, '.local/share', APP_ID), made, { recursive: true, filter: (p) => path.basename(p) !== 'token.key' });
      // Another test file may have made it meanwhile: either copy will do.
      try { fs.renameSync(made, kept); } catch { fs.rmSync(made, { recursive: true, force: true }); }
      return kept;
    } finally {
      await removeRunFolder(home);
    }
  })();
  return seenTourMaking;
}

// The web engine's helper processes may still be writing their caches for a moment after the
// app has gone; a folder that cannot be removed is left for the next clean, never a failure.
export async function removeRunFolder(root) {
  for (let attempt = 0; attempt < 20; attempt += 1) {
    try {
      fs.rmSync(root, { recursive: true, force: true });
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 250));
    }
  }
  console.log(`could not remove ${root}`);
}

/**
 * A folder that outlives one app (a home kept across restarts), removed when the test ends the
 * same forgiving way as the harness's own run folders.
 */
export function keptFolder(t, prefix) {
  fs.mkdirSync(runsDir, { recursive: true });
  const dir = fs.mkdtempSync(path.join(runsDir, prefix));
  t.after(() => removeRunFolder(dir));
  return dir;
}

// WebKitWebDriver now and then cannot read back a script's answer ("Could not parse script
// result"; seen once in several full runs, right after start-up). That is the driver's answer
// going wrong, not the page's: the call is made once more. A check whose script cannot bear a
// second run fails either way.
const UNREAD_ANSWER = 'Could not parse script result';
async function retryUnreadAnswer(call) {
  try {
    return await call();
  } catch (e) {
    if (!String(e?.message ?? '').includes(UNREAD_ANSWER)) throw e;
    return call();
  }
}

export class App {
  constructor(fields) {
    Object.assign(this, fields);
    this.stopped = false;
  }

  /**
   * Waits for the app's page to load and, unless `startup` is false, for its start-up to finish
   * (the loading screen gone), so a test meets the page as a user does.
   */
  async waitForPage({ startup = true } = {}) {
    await this.driver.wait(async () => {
      const url = await this.driver.getCurrentUrl();
      if (!url.startsWith('vermole://app/')) return false;
      return (await this.driver.executeScript('return document.readyState')) === 'complete';
    }, START_LIMIT, 'the page did not load');
    if (!startup) return;
    await this.driver.wait(
      () => this.driver.executeScript("return document.getElementById('loading-screen') === null"),
      START_LIMIT,
      'start-up did not finish: the loading screen stayed',
    );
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
    return retryUnreadAnswer(() => this.driver.executeScript(body, ...args));
  }

  asyncScript(body, ...args) {
    return retryUnreadAnswer(() => this.driver.executeAsyncScript(body, ...args));
  }

  /** Sends keys to the focused element (selenium `Key` values and texts). */
  async sendKeys(...keys) {
    await this.driver.actions().sendKeys(...keys).perform();
  }

  /** Calls a shell service through the page's bridge; answers as `invoke`. */
  async shell(service, op, args) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       import('/js/bridge.js')
         .then((m) => m.shellCall(arguments[0], arguments[1], arguments[2]))
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error, type: typeof error }));`,
      service,
      op,
      args ?? {},
    );
  }

  /** A path below the run folder. */
  path(...parts) {
    return path.join(this.root, ...parts);
  }

  /** The addresses the app handed to the desktop's browser, in order. */
  openedUrls() {
    const file = path.join(this.root, 'opened-urls.txt');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** Makes the stand-in browser follow the addresses it is given from now on, or stop doing so. */
  followLinks(on = true) {
    const flag = path.join(this.root, 'stand-in-browser-follows');
    if (on) fs.writeFileSync(flag, ''); else fs.rmSync(flag, { force: true });
  }

  /**
   * What the following stand-in browser ended on, one entry per address it followed:
   * { url (as opened), status (the last reply's, 0 when none came), page (its body) }.
   */
  followedPages() {
    const file = path.join(this.root, 'followed.txt');
    if (!fs.existsSync(file)) return [];
    const urls = this.openedUrls();
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
      const [n, code] = line.split(' ');
      const page = path.join(this.root, `followed-${n}.html`);
      return { url: urls[Number(n) - 1], status: Number(code), page: fs.existsSync(page) ? fs.readFileSync(page, 'utf8') : '' };
    });
  }

  /** The dialogs the app asked for while answering from `dialogAnswers`: [{ kind, args }]. */
  dialogRequests() {
    const file = this.dialogEnv?.VERMOLE_DIALOG_LOG;
    if (!file || !fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  /** Replaces the scripted answers; each kind starts again at its first answer. */
  setDialogAnswers(answers) {
    if (!this.dialogEnv?.VERMOLE_DIALOG_ANSWERS) throw new Error('start the app with dialogAnswers');
    fs.writeFileSync(this.dialogEnv.VERMOLE_DIALOG_ANSWERS, JSON.stringify(answers));
  }

  /** The app's process id. */
  pid() {
    return Number(fs.readFileSync(this.pidFile, 'utf8').trim());
  }

  /** Runs xdotool on the test display. */
  async xdotool(...args) {
    const { stdout } = await run('xdotool', args.map(String));
    return stdout.trim();
  }

  /** The X window of the main window (its id). */
  async xWindow() {
    return waitFor(
      async () => (await searchWindows('--pid', this.pid(), '--name', '^VERMOLE Editor$')).at(-1) ?? false,
      { what: 'the main window on the display' },
    );
  }

  /** The main window's rectangle on the screen as the X server has it. */
  async geometry() {
    const { stdout } = await run('xwininfo', ['-id', await this.xWindow()]);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
    return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  }

  /** An X property of the main window as xprop prints it ('' when unset). */
  async xprop(property) {
    const { stdout } = await run('xprop', ['-id', await this.xWindow(), property]);
    return stdout.includes('not found') || stdout.includes('no such atom') ? '' : stdout.split('=').slice(1).join('=').trim();
  }

  /**
   * Presses the left button at screen point `from`, moves to `to` in steps and releases.
   * With `holdUntil`, the button stays held at `to` until it answers true, as a user holds it
   * until the window follows: a move that the page starts only after its answer comes back may
   * begin after the pointer has arrived, and the window manager moves on the next motion, so
   * the pointer stirs by a pixel while it waits.
   */
  async drag(from, to, steps = 10, { holdUntil, what = 'the drag to arrive' } = {}) {
    await this.xdotool('mousemove', '--sync', from.x, from.y);
    await this.xdotool('mousedown', 1);
    try {
      for (let i = 1; i <= steps; i += 1) {
        const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
        const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
        await this.xdotool('mousemove', '--sync', x, y);
        await new Promise((r) => setTimeout(r, 20));
      }
      if (holdUntil) {
        return await waitFor(async () => {
          await this.xdotool('mousemove', '--sync', to.x + 1, to.y);
          await this.xdotool('mousemove', '--sync', to.x, to.y);
          return holdUntil();
        }, { what });
      }
      return undefined;
    } finally {
      await this.xdotool('mouseup', 1);
    }
  }

  find(css) {
    return this.driver.findElement(By.css(css));
  }

  waitForElement(css, timeout = WAIT_LIMIT) {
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
    // Whether the app was still there when the test failed: an app that had ended on its own
    // (a crash shows as 128 + the signal) is told apart from a page that stopped answering.
    const endedBefore = failed && fs.existsSync(this.exitFile) ? fs.readFileSync(this.exitFile, 'utf8').trim() : null;
    if (failed) {
      try { await this.screenshot('failure'); } catch { /* the window may be gone */ }
    }
    try { await this.driver.quit(); } catch { /* already closed */ }
    this.driverProc.kill('SIGTERM');
    // A stopped app leaves no process behind, whatever the driver did.
    if (fs.existsSync(this.pidFile)) {
      try {
        await waitFor(() => fs.existsSync(this.exitFile), { timeout: 3000, what: 'the app to end' });
      } catch {
        try { process.kill(this.pid(), 'SIGTERM'); } catch { /* already gone */ }
      }
    }
    await this.backend?.close();
    if (!failed && !process.env.VERMOLE_KEEP_RUNS) {
      await removeRunFolder(this.root);
      return;
    }
    console.log(`app output kept in ${this.root}`);
    if (failed && fs.existsSync(this.log)) {
      // The end of the app's output goes into the test log too, where CI keeps it.
      const lines = fs.readFileSync(this.log, 'utf8').split('\n');
      console.log(`--- app output (last lines of ${this.log}) ---\n${lines.slice(-60).join('\n')}`);
    }
    if (failed) {
      console.log(endedBefore === null ? '--- the app was still running when the test failed'
        : `--- the app had ended before the test failed, exit code ${endedBefore}`);
      const driverLog = path.join(this.root, 'driver.log');
      if (fs.existsSync(driverLog)) {
        const lines = fs.readFileSync(driverLog, 'utf8').split('\n');
        console.log(`--- driver output (last lines) ---\n${lines.slice(-20).join('\n')}`);
      }
    }
  }
}

// Each test's own limit (tests/e2e/run.sh gives the whole suite one). Kept here rather than by
// node's --test-timeout, which in this node also limits each file as a whole.
export const TEST_LIMIT = Number(process.env.VERMOLE_E2E_TEST_LIMIT ?? 600) * 1000;

/** Runs `body` (an async function's source taking the explorer and store modules) in the page. */
export function inPage(app, body, ...args) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    Promise.all([import('/js/explorer/explorer.js'), import('/js/store.js')])
      .then(([explorer, store]) => (${body})(explorer, store, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

/**
 * Starts an app for one test and stops it afterwards, keeping its folder when the test fails.
 * A test that runs out of its limit fails, and its app and driver are stopped, which makes every
 * driver call still pending fail at once.
 */
export async function withApp(t, options, body) {
  let timer;
  let outOfTime = false;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => {
      outOfTime = true;
      reject(new Error(`the test ran out of its ${TEST_LIMIT / 1000} s`));
    }, TEST_LIMIT);
  });
  const starting = startApp({ name: t.name, ...options });
  // An app that comes up after the limit has no test left to stop it.
  starting.then((app) => { if (outOfTime) app.stop({ failed: true }); }, () => {});
  try {
    const app = await Promise.race([starting, expired]);
    t.signal?.addEventListener('abort', () => { app.stop({ failed: true }); });
    expired.catch(() => app.stop({ failed: true }));
    let failed = true;
    try {
      await Promise.race([body(app), expired]);
      failed = false;
    } finally {
      await app.stop({ failed });
    }
  } finally {
    clearTimeout(timer);
  }
}

// ---- Requests off the machine

// Every request the app makes off the machine goes through this proxy (the web engine and the
// native side both honour the proxy variables), which only records it and answers nothing.
// The page's resource timing cannot serve: it records no entries for the app's own scheme.
export async function recordingProxy(t) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.statusCode = 502;
    res.end();
  });
  server.on('connect', (req, socket) => {
    seen.push(`CONNECT ${req.url}`);
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const address = `http://127.0.0.1:${server.address().port}`;
  const local = 'localhost,127.0.0.1';
  return { seen, env: { http_proxy: address, https_proxy: address, HTTP_PROXY: address, HTTPS_PROXY: address, no_proxy: local, NO_PROXY: local } };
}
