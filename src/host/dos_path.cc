/*
 * Spells host paths the DOS way and takes DOS paths apart by their text alone, without asking the
 * file system. LocateDosPath tells where a lookup starts and SplitDosPath where the last name
 * begins. Both answer with offsets into the caller's text and copy nothing.
 */
#include "host/dos_path.h"

namespace wrnidx {

void DosPathOfHostPath(TextView hostPath, TextRef dosPath) {
  CopyText(dosPath, "C:");
  std::size_t length = Length(hostPath);
  // Stopping at one character keeps the slash of "/", which the loop below turns into the root's
  // backslash.
  while (length > 1 && hostPath.data[length - 1] == '/') {
    --length;
  }
  for (std::size_t i = 0; i < length; ++i) {
    char c = hostPath.data[i];
    AppendChar(dosPath, c == '/' ? '\\' : UpperCaseChar(c));
  }
  if (length == 0) {
    AppendChar(dosPath, '\\');
  }
}

namespace {

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

PathStart LocateDosPath(TextView dosPath, TextView currentDosPath) {
  std::size_t length = Length(dosPath);
  std::size_t currentLength = Length(currentDosPath);
  if (currentLength > 0 && currentLength <= length) {
    bool same = true;
    for (std::size_t i = 0; i < currentLength && same; ++i) {
      same = UpperCaseChar(dosPath.data[i]) == UpperCaseChar(currentDosPath.data[i]);
    }
    // "C:\STORE2\X" begins with "C:\S", but its character 4 is "T", so it lies elsewhere. A
    // current directory "C:\" brings its own backslash and needs none after it. The length test
    // comes first so that the index stays inside dosPath.
    bool atBoundary = currentLength == length || dosPath.data[currentLength] == '\\' ||
                      currentDosPath.data[currentLength - 1] == '\\';
    if (same && atBoundary) {
      return {PathBase::kCurrent, currentLength};
    }
  }
  if (length >= 2 && IsDriveLetter(dosPath.data[0]) && dosPath.data[1] == ':') {
    if (UpperCaseChar(dosPath.data[0]) != 'C') {
      return {PathBase::kOtherDrive, 2};
    }
    return {PathBase::kRoot, 2};
  }
  if (length >= 1 && dosPath.data[0] == '\\') {
    return {PathBase::kRoot, 0};
  }
  return {PathBase::kCurrent, 0};
}

PathSplit SplitDosPath(TextView dosPath) {
  std::size_t length = Length(dosPath);
  bool drive = length >= 2 && dosPath.data[1] == ':';
  std::size_t slash = FindLastChar(dosPath, '\\');
  if (slash == kNotFound) {
    return drive ? PathSplit{2, 2, length - 2} : PathSplit{0, 0, length};
  }
  // "C:\A" has its last backslash at 2, a root's, so the directory length is 3; in "C:\S\A" it is
  // at 4 and is left out.
  bool root = slash == 0 || (slash == 2 && drive);
  return {root ? slash + 1 : slash, slash + 1, length - slash - 1};
}

}  // namespace wrnidx
