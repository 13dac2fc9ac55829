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

// Whether a run on `cores` processors writes behind itself. On one core the writer's thread
// only takes turns with the indexing thread, and each turn is a sleep and a wake-up. Measured
// as above, without workers: with the writer, 1.11 of the floor; without, 0.99 (the one-thread
// build 0.99).
constexpr bool WritesBehindOn(int cores) {
  return cores > 1;
}

}  // namespace wrnidx
