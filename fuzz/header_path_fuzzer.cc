// A message file's bytes through the header reader into a record and out through the record
// writer into a list line and a bag line. Any input must give exactly one list line of 14
// fields and one bag line of 7.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "headers/header_reader.h"
#include "host/posix/host.h"
#include "index/record_writer.h"
#include "scoped_temp_dir.h"

namespace {

struct Store {
  Store() {
    // What the base64 decoder prints goes to standard output; libFuzzer reports on stderr.
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
  }
  wrnidx::ScopedTempDir dir{"fuzz"};
  std::string directory = dir.DosPath("INBOX.FLD");
};

std::size_t Count(const std::string& text, char c) {
  std::size_t n = 0;
  for (char x : text) {
    n += x == c ? 1 : 0;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Store store;
  static std::unique_ptr<wrnidx::Host> host = wrnidx::MakePosixHost();
  static wrnidx::MessageRecord record;
  static wrnidx::ParseScratch scratch;
  static wrnidx::RecordLines lines;
  store.dir.WriteFile("INBOX.FLD/1.art", std::string(reinterpret_cast<const char*>(data), size));
  wrnidx::TextView directory(store.directory.data(), store.directory.size());
  wrnidx::ReadHeader(*host, record, scratch, directory, "1.art", wrnidx::StatusRule{'0', '4'});
  wrnidx::WriteRecord(record, lines, wrnidx::ListedDirectory(directory), "1.art",
                      wrnidx::DirectoryKind::kFolder);

  std::string listLine(lines.listLine, lines.listLength);
  std::string bagLine(lines.bagLine, lines.bagLength);
  bool listOk = Count(listLine, '\xDE') == 14 && Count(listLine, '\n') == 1 &&
                Count(listLine, '\r') == 1 && listLine.size() >= 2 &&
                listLine.compare(listLine.size() - 2, 2, "\r\n") == 0;
  bool bagOk =
      Count(bagLine, '\xDE') == 7 && Count(bagLine, '\n') == 1 && Count(bagLine, '\r') == 1;
  if (!listOk || !bagOk) {
    std::fprintf(stderr, "broken line\n");
    abort();
  }
  return 0;
}
