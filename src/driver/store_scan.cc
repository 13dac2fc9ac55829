#include "driver/store_scan.h"

#include <memory>

#include "driver/command_line.h"
#include "index/directory_reindexer.h"
#include "index/directory_vocabulary.h"
#include "index/message_job.h"

namespace wrnidx {

namespace {

// Ordinary entries and directories; hidden and system entries stay out of sight.
constexpr std::uint8_t kStoreSearchMask =
    kAttributeReadOnly | kAttributeDirectory | kAttributeArchive;

struct Pass {
  std::uint8_t runModeBit;
  TextView listName;
  TextView pattern;
  DirectoryKind kind;
};

constexpr Pass kPasses[] = {
    {kRunFolders, kFolderListName, "*.FLD", DirectoryKind::kFolder},
    {kRunNewsgroups, kNewsgroupListName, "*.GRP", DirectoryKind::kNewsgroup},
};

// The directory path of a store entry: the scan base, then the entry's name, a..z upper-cased;
// cut at the capacity.
void BuildDirectoryPath(TextRef directoryPath, TextView scanBase, TextView name) {
  CopyText(directoryPath, scanBase);
  AppendText(directoryPath, name);
  UpperCase(directoryPath);
}

// The pass's search pattern: the scan base and the pass's pattern.
void PatternOf(Host& host, const Pass& pass, TextView scanBase, TextRef pattern) {
  CopyText(pattern, scanBase);
  AppendText(pattern, pass.pattern);
  // A cut pattern would search somewhere else, or find nothing and leave an empty index.
  if (Length(scanBase) + Length(pass.pattern) > kPathCapacity) {
    if (Length(scanBase) >= kPathCapacity) {
      // The current directory's own path is cut already: the host names what it knows of it.
      host.FailFileOperation(kLabelSearch, pattern, kDosPathNotFound);
    }
    // The scan base ends in its backslash.
    host.FailPathTooLong(kLabelSearch, pattern, kDosPathNotFound,
                         TextView(scanBase.data, Length(scanBase) - 1), pass.pattern,
                         kPathCapacity);
  }
}

// Plans the directories of one pass, each once, in the context its messages are read in. The
// host asks for the next directory's plan while it returns the one before (PlanNext), so that
// it can read on into that directory while this one's messages are still being indexed; a
// directory it did not ask for is planned when the scan reaches it (Take).
class PassPlanner final : public DirectoryPlanner {
 public:
  PassPlanner(MessageJob& job, const Pass& pass, TextView scanBase)
      : job_(job), pass_(pass), scanBase_(scanBase) {}

  // The directory `name` the search has just returned is reindexed next: its context.
  int Take(TextView name) {
    const int context = static_cast<int>(taken_ % MessageJob::kContexts);
    if (plannedAhead_[0] != taken_ + 1 && plannedAhead_[1] != taken_ + 1) {
      Plan(context, name);
    }
    ++taken_;
    return context;
  }

  bool PlanNext(TextView name, PlannedSearch& next) override {
    // The search is returning the directory to be taken next, taken_ + 1 counted from 1;
    // `name` comes after it.
    plannedAhead_[0] = plannedAhead_[1];
    plannedAhead_[1] = taken_ + 2;
    const int context = static_cast<int>((taken_ + 1) % MessageJob::kContexts);
    Plan(context, name);
    next.pattern = job_.Plan(context).pattern;
    next.mask = kMessageSearchMask;
    next.job = &job_.Files(context);
    return true;
  }

 private:
  void Plan(int context, TextView name) {
    BuildDirectoryPath(directoryPath_, scanBase_, name);
    PlanDirectory(job_.Plan(context), directoryPath_, pass_.kind);
  }

  MessageJob& job_;
  const Pass& pass_;
  TextView scanBase_;
  BoundedText<kPathCapacity> directoryPath_;
  std::uint64_t taken_ = 0;  // directories taken so far
  // The last two directories planned ahead, counted from 1 (0: none). A plan is made once, for
  // the host may be reading that directory's messages with it already.
  std::uint64_t plannedAhead_[2] = {0, 0};
};

void RunPass(Host& host, const Pass& pass, TextView scanBase, MessageJob& job, bool debug,
             bool countOldList, PassCounts& counts) {
  counts.ran = true;
  File& listFile = host.CreateFile(pass.listName);
  // The old list file stays in place until the new one is closed.
  if (countOldList) {
    counts.oldListFound = host.CountLines(pass.listName, counts.oldListLines);
  }
  BoundedText<kPathCapacity> pattern;
  PatternOf(host, pass, scanBase, pattern);
  PassPlanner planner(job, pass, scanBase);
  SearchAhead ahead;
  ahead.directories = &planner;
  DirSearch search;
  for (bool found = host.FindFirst(pattern, kStoreSearchMask, search, ahead); found;
       found = host.FindNext(search)) {
    if ((search.attributes & kAttributeDirectory) == 0) {
      continue;
    }
    const int context = planner.Take(search.name);
    DirectoryCounts done = ReindexDirectory(host, listFile, job, context, debug);
    ++counts.directories;
    counts.messages += done.messages;
    counts.deleted += done.deleted;
  }
  host.Close(listFile);
}

// Whether the store holds a directory of the pass's kind; the search is read to its end.
bool HoldsDirectoryOf(Host& host, const Pass& pass, TextView scanBase) {
  BoundedText<kPathCapacity> pattern;
  PatternOf(host, pass, scanBase, pattern);
  bool holds = false;
  DirSearch search;
  for (bool found = host.FindFirst(pattern, kStoreSearchMask, search); found;
       found = host.FindNext(search)) {
    holds = holds || (search.attributes & kAttributeDirectory) != 0;
  }
  return holds;
}

}  // namespace

ScanCounts ScanStore(Host& host, std::uint8_t runMode, bool debug, bool countOldLists) {
  BoundedText<kPathCapacity> scanBase;
  host.CurrentDirectory(scanBase);
  // A store at the root already ends in its backslash (C:\).
  std::size_t length = Length(scanBase);
  if (length == 0 || scanBase.bytes[length - 1] != '\\') {
    AppendText(scanBase, "\\");
  }
  // Made once for the run: the workspaces and outputs of every message's parse.
  std::unique_ptr<MessageJob> job(new (std::nothrow) MessageJob);
  if (job == nullptr) {
    host.FailToStart();
  }
  ScanCounts counts;
  PassCounts* passCounts[] = {&counts.folders, &counts.newsgroups};
  for (int i = 0; i < 2; ++i) {
    if ((runMode & kPasses[i].runModeBit) != 0) {
      RunPass(host, kPasses[i], scanBase, *job, debug, countOldLists, *passCounts[i]);
    }
  }
  counts.storeFound = counts.folders.directories + counts.newsgroups.directories > 0;
  // A run of one kind that found none looks for the other kind before calling it no store.
  for (int i = 0; i < 2 && !counts.storeFound; ++i) {
    if (!passCounts[i]->ran) {
      counts.storeFound = HoldsDirectoryOf(host, kPasses[i], scanBase);
    }
  }
  return counts;
}

}  // namespace wrnidx
