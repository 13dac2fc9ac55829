#include "driver/program.h"

#include <cstring>

#include "driver/command_line.h"
#include "driver/run_summary.h"
#include "driver/store_scan.h"
#include "host/system_host.h"
#include "index/directory_vocabulary.h"

namespace wrnidx {

namespace {

constexpr int kExitUsage = 2;
// Told on standard error, after "wrnidx: ".
constexpr char kUnexpectedWord[] = "unexpected word \"";
constexpr char kUnexpectedWordEnd[] = "\": the command line is [group|all] [-d]; see ";
constexpr char kNoStore[] =
    "no folder (*.FLD) or newsgroup (*.GRP) directory here; this may not be a message store";
// As much of a rejected word as the command line looks at.
constexpr std::size_t kShownWordLength = 128;

void TellUnexpectedWord(Host& host, const char* word) {
  BoundedText<kShownWordLength + sizeof kUnexpectedWord + sizeof kUnexpectedWordEnd +
              sizeof kManualReference>
      line;
  CopyText(line, kUnexpectedWord);
  AppendText(line, TextView(word, strnlen(word, kShownWordLength)));
  AppendText(line, kUnexpectedWordEnd);
  AppendText(line, kManualReference);
  host.Tell(line);
}

// Outside a store the run has still made the list file of each pass it ran, empty: the user is
// told so, since those files are new in a directory that may be no store.
void TellNoStore(Host& host, const ScanCounts& counts) {
  BoundedText<sizeof kNoStore + 64> line;
  CopyText(line, kNoStore);
  const bool folders = counts.folders.ran;
  const bool newsgroups = counts.newsgroups.ran;
  if (folders && newsgroups) {
    AppendText(line, ", and empty ");
    AppendText(line, kFolderListName);
    AppendText(line, " and ");
    AppendText(line, kNewsgroupListName);
    AppendText(line, " were created here");
  } else if (folders || newsgroups) {
    AppendText(line, ", and an empty ");
    AppendText(line, folders ? kFolderListName : kNewsgroupListName);
    AppendText(line, " was created here");
  }
  host.Tell(line);
}

}  // namespace

int RunProgram(Host& host, int wordCount, const char* const* words) {
  // Only a terminal gets the summary, and so only then is the run timed.
  const bool summarise = host.TellsTerminal();
  const std::uint64_t start = summarise ? host.Microseconds() : 0;
  host.Print(kBannerTitle);
  host.Print(kLineEnd);
  host.Print(kVersionNotice);
  host.Print(kLineEnd);
  host.Print(kLineEnd);
  RunOptions options = ReadCommandLine(wordCount, words, host);
  for (int i = 0; i < options.rejectedCount; ++i) {
    TellUnexpectedWord(host, words[options.rejected[i]]);
  }
  if (options.runMode == 0) {
    return kExitUsage;
  }
  ScanCounts counts = ScanStore(host, options.runMode, options.debug, summarise);
  if (!counts.storeFound) {
    TellNoStore(host, counts);
  }
  if (summarise) {
    BoundedText<kSummaryCapacity> summary;
    WriteRunSummary(summary, counts, host.Microseconds() - start);
    host.Tell(summary);
  }
  return 0;
}

}  // namespace wrnidx
