// A message file's bytes through the header reader into a record and out through the record
// writer into a list file and a bag file. Any input must give exactly one list line of 14
// fields and one bag line of 7.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "headers/header_reader.h"
#include "host/dos_path.h"
#include "host/posix_host.h"
#include "index/record_writer.h"

namespace {

struct Store {
  Store() {
    char pattern[] = "/tmp/wrnidx-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      abort();
    }
    root = std::filesystem::canonical(pattern);
    std::filesystem::create_directory(root / "INBOX.FLD");
    wrnidx::BoundedText<wrnidx::kPathCapacity> dos;
    std::string host = (root / "INBOX.FLD").string();
    wrnidx::DosPathOfHostPath(wrnidx::TextView(host.data(), host.size()), dos);
    directory = std::string(dos.bytes, wrnidx::Length(dos));
    // What the base64 decoder prints goes to standard output; libFuzzer reports on stderr.
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
  }
  ~Store() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
  std::string directory;
};

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
  static wrnidx::PosixHost host;
  static wrnidx::FileBuffer listBuffer;
  static wrnidx::FileBuffer bagBuffer;
  static wrnidx::MessageRecord record;
  {
    std::ofstream(store.root / "INBOX.FLD" / "1.art", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  wrnidx::TextView directory(store.directory.data(), store.directory.size());
  std::string listPath = store.directory + "\\LIST.DAT";
  std::string bagPath = store.directory + "\\FOLDER.BAG";
  wrnidx::FileId list =
      host.CreateFile(wrnidx::TextView(listPath.data(), listPath.size()), listBuffer);
  wrnidx::FileId bag = host.CreateFile(wrnidx::TextView(bagPath.data(), bagPath.size()), bagBuffer);
  wrnidx::ReadHeader(host, record, directory, wrnidx::DirectoryKind::kFolder, "1.art",
                     wrnidx::MessageFileKind::kArt);
  wrnidx::WriteRecord(host, record, list, bag, directory, "1.art", wrnidx::DirectoryKind::kFolder);
  host.Close(list);
  host.Close(bag);

  std::string listLine = ReadWhole(store.root / "INBOX.FLD" / "LIST.DAT");
  std::string bagLine = ReadWhole(store.root / "INBOX.FLD" / "FOLDER.BAG");
  bool listOk = Count(listLine, '\xDE') == 14 && Count(listLine, '\n') == 1 &&
                Count(listLine, '\r') == 1 && listLine.size() >= 2 &&
                listLine.compare(listLine.size() - 2, 2, "\r\n") == 0;
  bool bagOk =
      Count(bagLine, '\xDE') == 7 && Count(bagLine, '\n') == 1 && Count(bagLine, '\r') == 1;
  if (!listOk || !bagOk) {
    std::fprintf(stderr, "broken line\n");
    abort();
  }
  host.FlushConsole();
  return 0;
}
