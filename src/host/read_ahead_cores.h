#pragma once

// What a run does with the processors it may use: how many read-ahead workers it starts, and
// whether it writes behind itself on a thread of its own. Both hosts read `cores` from the
// run's affinity mask (CoresOfRun).

namespace wrnidx {

// The read-ahead workers a run on `cores` processors starts, of the `workers` asked for. On
// one core a worker can only run while the indexing thread does not: every file it loads is a
// hand-over, a sleep and a wake-up the indexing thread pays for, and nothing runs alongside.
// There the run loads every file itself, as the one-thread build does.
// Measured (10^5 messages in 300 directories, page cache, pinned to one core, medians of 9
// interleaved runs): with the workers, 1.16 of the floor's wall time; without, 1.02, the
// one-thread build's 1.04.
constexpr int ReadAheadWorkersOn(int cores, int workers) {
  return cores <= 1 ? 0 : workers;
}

// Whether a run on `cores` processors writes behind itself: only where the writer's thread has a
// core of its own beside the indexing thread and the four workers awake from the page cache.
// Where it has none it takes turns with them, and each turn is a sleep and a wake-up (on five
// cores three times the futex calls of the run without it). Measured (10^5 messages in 300
// directories, page cache, medians of 7 to 11 interleaved runs, to the floor's wall time), with
// the writer and without: one core (no workers) 1.11 and 0.99 (the one-thread build 0.99); two
// cores 0.67 and 0.62, with the old index files on disk (a sync before each run) 0.73 and 0.66;
// five cores 0.45 and 0.35, on disk 0.48 and 0.40; fifteen cores 0.33 either way, on disk 0.33
// and 0.36.
constexpr bool WritesBehindOn(int cores) {
  return cores >= 6;
}

}  // namespace wrnidx
