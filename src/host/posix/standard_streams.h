#pragma once

#include <cstddef>

#include "host/posix/system_calls.h"
#include "text/bounded_text.h"

namespace wrnidx {

// What the console and the writer both need: the standard streams written whole, the system's
// words for an error, and the room a host path takes in what they say.

// Room for a host path: the longest path the system takes and a name beyond it.
inline constexpr std::size_t kHostPathCapacity = 4096 + 256 + 8;
// Room for the current directory's host path, which may be far longer than any path the system
// takes at once.
inline constexpr std::size_t kCurrentPathCapacity = 32768;

// Writes all of the bytes to `fd`, or as much as it takes; nothing written to
// the standard streams stops the run.
void WriteAllTo(SystemCalls& calls, int fd, const char* bytes, std::size_t count);

// The reason of `error` in the system's words, for standard error.
TextView ReasonOfErrno(int error);

// Where the console's bytes go: standard output at once, or the writer, which writes them
// behind the run in the order of everything else asked of it.
class ConsoleSink {
 public:
  // Whether the bytes go behind the run: standard error then waits for them (ShowAll), and a
  // failure is told after them (TellInOrder).
  virtual bool Behind() const = 0;
  // `show` asks for them to be written out at once (a terminal).
  virtual void Put(const char* bytes, std::size_t count, bool show) = 0;
  // Everything put so far is written out.
  virtual void ShowAll() = 0;
  // Behind the run: ends it with the failure once everything asked before it is done (or with
  // the writer's own failure met there first), and never returns. Otherwise returns at once.
  virtual void TellInOrder(TextView label, TextView dosPath, int dosCode, TextView verb,
                           TextView hostPath, TextView reason) = 0;

 protected:
  ~ConsoleSink() = default;
};

// Standard output, written where the console asks.
class StandardOutput final : public ConsoleSink {
 public:
  explicit StandardOutput(SystemCalls& calls) : calls_(calls) {}
  bool Behind() const override { return false; }
  void Put(const char* bytes, std::size_t count, bool show) override;
  void ShowAll() override {}
  void TellInOrder(TextView, TextView, int, TextView, TextView, TextView) override {}

 private:
  SystemCalls& calls_;
};

}  // namespace wrnidx
