// A display of the benchmark's own, like tests/e2e/run.sh's, when none is given: Xvfb with
// openbox, both ended when the benchmark ends.
import { execFileSync, spawn } from 'node:child_process';
import readline from 'node:readline';
import { waitFor } from '../tests/e2e/harness.mjs';

export async function ensureDisplay() {
  if (process.env.DISPLAY) return;
  const procs = [];
  process.on('exit', () => procs.reverse().forEach((p) => p.kill()));
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  procs.push(xvfb);
  const lines = readline.createInterface({ input: xvfb.stdout });
  const number = await new Promise((resolve) => lines.once('line', resolve));
  lines.close();
  process.env.DISPLAY = `:${number.trim()}`;
  procs.push(spawn('openbox', [], { stdio: 'ignore' }));
  // Neither keeps the benchmark from ending when its work is done.
  xvfb.stdout.unref();
  for (const p of procs) p.unref();
  await waitFor(() => {
    try {
      return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().includes('window');
    } catch {
      return false;
    }
  }, { timeout: 10000, what: 'the window manager' });
}
