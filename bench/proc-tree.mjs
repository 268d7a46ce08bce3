// The process tree as /proc shows it now, for the benchmarks that measure the app's processes.
import fs from 'node:fs';

/** Each process's children, by parent pid. */
export function childrenByParent() {
  const byParent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return byParent;
}
