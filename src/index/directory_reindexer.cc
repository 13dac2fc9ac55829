#include "index/directory_reindexer.h"

#include "index/record_writer.h"
#include "text/number_writing.h"

namespace wrnidx {

namespace {

constexpr char kReIndexing[] = "ReIndexing ";
constexpr char kProgressMark[] = ".";
constexpr std::size_t kCountWidth = 10;
constexpr std::size_t kDeletePathCapacity = 255;

void WriteCount(Host& host, File& bagFile, std::uint32_t count) {
  BoundedText<kCountWidth + 1> text;
  WriteNumber(text, count, kCountWidth);
  WriteText(host, bagFile, text);
}

// Deletes the empty message file; false when it is no longer empty and is to be indexed.
bool DeleteEmptyMessage(Host& host, TextView directoryPath, TextView fileName) {
  BoundedText<kDeletePathCapacity> path;
  // A cut path could name another file: never delete through one.
  JoinPathOrFail(host, path, directoryPath, fileName, kLabelDelete, kDosFileNotFound);
  return host.DeleteEmptyFile(path);
}

// The path of the message `fileName` in the planned directory; a cut path names another file,
// and ends the run as the opening of no such path would.
void MessagePath(Host& host, const DirectoryPlan& plan, TextView fileName,
                 BoundedText<kPathCapacity>& path) {
  JoinPathOrFail(host, path, plan.directoryPath, fileName, kLabelOpen, kDosPathNotFound);
}

// The lines of the message the search has just returned, from its job where the host ran it
// there, else read here. Either way the console shows what its parse printed after its mark,
// and a failure to read it ends the run there.
const RecordLines& LinesOf(Host& host, MessageJob& job, int context, DirSearch& search) {
  if (search.output < 0) {
    return job.ReadHere(host, context, search.name);
  }
  const DirectoryPlan& plan = job.Plan(context);
  if (plan.directoryPathLength + 1 + Length(search.name) > kPathCapacity) {
    BoundedText<kPathCapacity> cutPath;
    MessagePath(host, plan, search.name, cutPath);
  }
  const MessageOutput& output = job.Output(search.output);
  // Read and closed already: the open makes no system call, and the close tells what reading
  // or closing the file met, after what the parse printed, as reading it here would.
  File& file = host.OpenFile(search);
  host.Print(TextView(output.printed, output.printedLength));
  host.Close(file);
  return output.lines;
}

}  // namespace

DirectoryCounts ReindexDirectory(Host& host, File& listFile, MessageJob& job, int context,
                                 bool debug) {
  const DirectoryPlan& plan = job.Plan(context);
  const TextView directoryPath = plan.directoryPath;
  std::uint32_t messageCount = 0;
  std::uint32_t deletedCount = 0;
  host.Print(kLineEnd);
  host.Print(kReIndexing);
  host.Print(directoryPath);
  host.Print(kLineEnd);

  TextView bagName =
      plan.kind == DirectoryKind::kFolder ? TextView(kFolderBagName) : TextView(kNewsgroupBagName);
  BoundedText<kPathCapacity> bagPath;
  // A cut bag path names some other file, or lies in a directory other than this one: nothing
  // is created or deleted through it.
  JoinPathOrFail(host, bagPath, directoryPath, bagName, kLabelCreate, kDosPathNotFound);
  File& bagFile = host.CreateFile(bagPath);
  WriteCount(host, bagFile, 0);
  WriteBytes(host, bagFile, kLineEnd, kLineEndLength);
  // The bag path, five characters longer, was not cut, so neither is the pattern.

  DirSearch search;
  // Every file found is read (or deleted) before the next is asked for.
  SearchAhead ahead;
  ahead.files = &job.Files(context);
  for (bool found = host.FindFirst(plan.pattern, kMessageSearchMask, search, ahead); found;
       found = host.FindNext(search)) {
    if (search.size == 0 && DeleteEmptyMessage(host, directoryPath, search.name)) {
      ++deletedCount;
      continue;
    }
    if (debug) {
      host.Print(directoryPath);
      host.Print("\\");
      host.Print(search.name);
      host.Print(kLineEnd);
    } else {
      host.Print(kProgressMark);
    }
    const RecordLines& lines = LinesOf(host, job, context, search);
    WriteBytes(host, listFile, lines.listLine, lines.listLength);
    WriteBytes(host, bagFile, lines.bagLine, lines.bagLength);
    ++messageCount;
  }

  host.Seek(bagFile, 0);
  WriteCount(host, bagFile, messageCount);
  host.Close(bagFile);
  host.ShowProgress();
  return {messageCount, deletedCount};
}

}  // namespace wrnidx
