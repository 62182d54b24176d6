// CPU time spent by the app's processes (the program and WebKit's processes below it) and by
// the X server that shows them: what painting costs, far less disturbed by the machine's
// other load than the frames' wall-clock intervals.
import fs from 'node:fs';

const TICK_MS = 10; // USER_HZ is 100 on Linux

function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

function processes() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
}

/** The process `root` and all its descendants. */
export function tree(root) {
  const parents = new Map(processes().map((pid) => [pid, stat(pid)?.ppid]));
  const found = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parents) if (!found.has(pid) && found.has(ppid)) (found.add(pid), (grew = true));
  }
  return [...found];
}

/** The X server of this session's display, if it is a local Xvfb. */
export function xServer() {
  const display = (process.env.DISPLAY ?? '').split('.')[0];
  for (const pid of processes()) {
    try {
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (argv[0].endsWith('Xvfb') && argv.includes(display)) return pid;
    } catch {}
  }
  return null;
}

/** Milliseconds of CPU the given processes have used so far. */
export function cpuMs(pids) {
  return pids.reduce((sum, pid) => sum + (stat(pid)?.ticks ?? 0), 0) * TICK_MS;
}

/** The short name of a process (its comm). */
export function nameOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return String(pid);
  }
}
