#include "index/directory_reindexer.h"

#include "headers/header_reader.h"
#include "index/record_writer.h"
#include "text/number_writing.h"

namespace wrnidx {

namespace {

constexpr char kReIndexing[] = "ReIndexing ";
constexpr char kProgressMark[] = ".";
constexpr char kMsgPattern[] = "\\*.msg";
constexpr char kArtPattern[] = "\\*.art";
constexpr std::size_t kCountWidth = 10;
constexpr std::size_t kDeletePathCapacity = 255;
// Ordinary files, read-only or not; no directories, hidden or system entries.
constexpr std::uint8_t kMessageSearchMask = kAttributeReadOnly | kAttributeArchive;

MessageFileKind ChooseFileKind(TextView directoryPath, DirectoryKind directoryKind) {
  bool drafts = directoryKind == DirectoryKind::kFolder &&
                FindText(directoryPath, kDraftsMarker) != kNotFound;
  bool outbox = FindText(directoryPath, kOutboxMarker) != kNotFound;
  return drafts || outbox ? MessageFileKind::kMsg : MessageFileKind::kArt;
}

void WriteCount(Host& host, File& bagFile, std::uint32_t count) {
  BoundedText<kCountWidth + 1> text;
  WriteNumber(text, count, kCountWidth);
  WriteText(host, bagFile, text);
}

// Deletes the empty message file; false when it is no longer empty and is to be indexed.
bool DeleteEmptyMessage(Host& host, TextView directoryPath, TextView fileName) {
  BoundedText<kDeletePathCapacity> path;
  // A cut path could name another file: never delete through one.
  if (!JoinPath(path, directoryPath, fileName)) {
    host.FailFileOperation(kLabelDelete, path, kDosFileNotFound);
  }
  return host.DeleteEmptyFile(path);
}

}  // namespace

StatusRule StatusRuleOf(TextView directoryPath, DirectoryKind directoryKind,
                        MessageFileKind fileKind) {
  StatusRule rule{'0', directoryKind == DirectoryKind::kFolder ? '4' : '\0'};
  if (fileKind == MessageFileKind::kArt) {
    rule.initial = directoryKind == DirectoryKind::kNewsgroup ? '1' : '0';
  } else {
    rule.initial = FindText(directoryPath, kOutboxMarker) != kNotFound ? '3' : '6';
  }
  return rule;
}

void ReindexDirectory(Host& host, File& listFile, TextView directoryPath,
                      DirectoryKind directoryKind, bool debug) {
  std::uint32_t messageCount = 0;
  host.Print(kLineEnd);
  host.Print(kReIndexing);
  host.Print(directoryPath);
  host.Print(kLineEnd);

  TextView bagName = directoryKind == DirectoryKind::kFolder ? TextView(kFolderBagName)
                                                             : TextView(kNewsgroupBagName);
  BoundedText<kPathCapacity> bagPath;
  // A cut bag path names some other file, or lies in a directory other than this one: nothing
  // is created or deleted through it.
  if (!JoinPath(bagPath, directoryPath, bagName)) {
    host.FailFileOperation(kLabelCreate, bagPath, kDosPathNotFound);
  }
  File& bagFile = host.CreateFile(bagPath);
  WriteCount(host, bagFile, 0);
  WriteBytes(host, bagFile, kLineEnd, kLineEndLength);

  MessageFileKind fileKind = ChooseFileKind(directoryPath, directoryKind);
  BoundedText<kPathCapacity> pattern;
  TextView messagePattern = fileKind == MessageFileKind::kMsg ? kMsgPattern : kArtPattern;
  CopyText(pattern, directoryPath);
  AppendText(pattern, messagePattern);
  // The bag path, five characters longer, was not cut, so neither is the pattern.

  StatusRule statusRule = StatusRuleOf(directoryPath, directoryKind, fileKind);
  const TextView listedDirectory = ListedDirectory(directoryPath);
  MessageRecord record;
  DirSearch search;
  // Every file found is read (or deleted) and closed before the next is asked for.
  search.opensEach = true;
  for (bool found = host.FindFirst(pattern, kMessageSearchMask, search); found;
       found = host.FindNext(search)) {
    if (search.size == 0 && DeleteEmptyMessage(host, directoryPath, search.name)) {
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
    ReadHeader(host, record, directoryPath, search.name, statusRule);
    WriteRecord(host, record, listFile, bagFile, listedDirectory, search.name, directoryKind);
    ++messageCount;
  }

  host.Seek(bagFile, 0);
  WriteCount(host, bagFile, messageCount);
  host.Close(bagFile);
}

}  // namespace wrnidx
