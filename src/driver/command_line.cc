/*
 * Turns at most two command words into run options, ignoring case; later words are not looked at.
 * The words must start with the first argument, as `words[0]` is already read as an option. A word
 * that does not fit clears the run mode and prints the usage, but reading goes on.
 */
#include "driver/command_line.h"

#include <cstring>

#include "text/bounded_text.h"

namespace wrnidx {

namespace {

constexpr char kUsage[] = "Usage : WRNIDX [group|all] [-d]\r\n\r\n";
constexpr char kGroupWord[] = "GROUP";
constexpr char kAllWord[] = "ALL";
constexpr char kDebugWord[] = "-D";
constexpr std::size_t kExaminedWordLength = 128;

using ExaminedWord = BoundedText<kExaminedWordLength>;

// The word, at most its first 128 characters, upper-cased into `examined`.
TextView ExamineWord(const char* word, ExaminedWord& examined) {
  std::size_t length = strnlen(word, kExaminedWordLength);
  CopyText(examined, TextView(word, length));
  UpperCase(examined);
  return examined;
}

void Reject(RunOptions& options, int word, Console& console) {
  options.runMode = 0;
  // Called at most once for each of the two words, so `rejected` needs room for two indexes.
  options.rejected[options.rejectedCount++] = word;
  console.Print(kUsage);
}

}  // namespace

RunOptions ReadCommandLine(int wordCount, const char* const* words, Console& console) {
  RunOptions options;
  ExaminedWord examined;
  if (wordCount >= 1) {
    TextView word = ExamineWord(words[0], examined);
    if (SameText(word, kGroupWord)) {
      options.runMode = kRunNewsgroups;
    } else if (SameText(word, kAllWord)) {
      options.runMode = kRunFolders | kRunNewsgroups;
    } else if (SameText(word, kDebugWord)) {
      options.debug = true;
    } else {
      Reject(options, 0, console);
    }
  }
  // Only the debug word fits here: "-d all" keeps debug on but ends with run mode 0 and index 1
  // rejected.
  if (wordCount >= 2) {
    if (SameText(ExamineWord(words[1], examined), kDebugWord)) {
      options.debug = true;
    } else {
      Reject(options, 1, console);
    }
  }
  return options;
}

}  // namespace wrnidx
