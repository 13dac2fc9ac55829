#pragma once

#include <chrono>
#include <cstddef>

#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Standard output as both hosts keep it: in pieces of 4096 bytes to a file or pipe; to a
// terminal or a console window also whenever 50 ms have passed since it was last written out,
// so progress marks show live without a write each. Nothing written to it can stop the run.
class BufferedConsole : public Console {
 public:
  void Print(TextView text) final;
  // Writes out what it holds.
  void Flush();
  // The same on a terminal or console window only.
  void FlushIfLive() {
    if (live_) {
      Flush();
    }
  }
  // Writes out the console, then "wrnidx: ", `line` and a line end to standard error at once;
  // where both are terminals, on a line of its own after any progress marks.
  void Tell(TextView line);
  // Whether standard error is a terminal or a console window.
  bool ErrorIsTerminal() const { return errorLive_; }

 protected:
  // Hands what it holds to WriteOut as no write-out of its own: on a terminal the next one is
  // still due when it was.
  void HandOver();
  bool IsLive() const { return live_; }
  BufferedConsole(bool live, bool errorLive) : live_(live), errorLive_(errorLive) {}
  // Writes the bytes to standard output, or to standard error; a failure is ignored.
  virtual void WriteOut(const char* bytes, std::size_t count) = 0;
  virtual void WriteError(const char* bytes, std::size_t count) = 0;
  // Prints "<label> : <dosPath>. Dos Error Code <n>" and CR LF, on a line of its own after
  // any progress marks, and writes out the console.
  void PrintFailureLine(TextView label, TextView dosPath, int dosCode);

 private:
  static constexpr std::size_t kBufferSize = 4096;
  char buffer_[kBufferSize];
  std::size_t used_ = 0;
  bool live_;
  // When it was last written out, for a terminal.
  std::chrono::steady_clock::time_point lastFlush_{};
  bool errorLive_;
  // Whether the console line holds something (progress marks) that no line end has closed.
  bool lineOpen_ = false;
};

}  // namespace wrnidx
