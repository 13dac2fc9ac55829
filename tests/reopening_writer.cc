// A writer that races the tool the way a mail fetcher can: it creates an empty message, closes
// it, and a moment later opens it again by its name with O_WRONLY | O_APPEND and writes it.
// The tool may delete the empty file before the writer comes back (the open then fails, and the
// fetcher would make it anew), but a message must never be written into a file the tool has
// already deleted: st_nlink 0 after the write is a message lost.
//
//   reopening_writer write STORE SECONDS MAXWRITES MANIFEST
//     writes into STORE/R0.FLD .. R3.FLD until SECONDS have passed or MAXWRITES are done, lists
//     each message it wrote in MANIFEST and tells its counts; status 1 when one was lost.
//   reopening_writer check STORE MANIFEST
//     status 1 unless every message in MANIFEST is there with exactly the bytes written.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr int kFolders = 4;

std::string FolderOf(int i) {
  return "R" + std::to_string(i % kFolders) + ".FLD";
}

std::string MessageOf(const std::string& name) {
  return "Message-ID: <" + name + "@writer>\r\nSubject: reopened " + name + "\r\n\r\nbody\r\n";
}

// "A moment later": a batch of messages is created, then reopened a fraction of a millisecond
// to a few milliseconds later, so that runs of the tool meet many of them still empty.
constexpr int kBatch = 16;

void Pause(int batch) {
  timespec pause{0, static_cast<long>((batch * 7919) % 3000) * 1000};
  nanosleep(&pause, nullptr);
}

int Write(const std::string& store, double seconds, long maxWrites, const std::string& manifest) {
  for (int f = 0; f < kFolders; ++f) {
    std::string folder = store + "/" + FolderOf(f);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      std::perror(folder.c_str());
      return 2;
    }
  }
  std::ofstream listed(manifest);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long writes = 0;
  long written = 0;
  long deletedFirst = 0;
  long lost = 0;
  for (int batch = 0; writes < maxWrites && std::chrono::steady_clock::now() < end; ++batch) {
    int first = batch * kBatch;
    for (int i = first; i < first + kBatch; ++i) {
      std::string path = store + "/" + FolderOf(i) + "/r" + std::to_string(i) + ".art";
      int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (made < 0) {
        std::perror(path.c_str());
        return 2;
      }
      close(made);
    }
    Pause(batch);
    for (int i = first; i < first + kBatch && writes < maxWrites; ++i) {
      std::string relative = FolderOf(i) + "/r" + std::to_string(i) + ".art";
      std::string path = store + "/" + relative;
      ++writes;
      int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) {
        if (errno != ENOENT) {
          std::perror(path.c_str());
          return 2;
        }
        ++deletedFirst;  // the tool took the empty file first: no message was written
        continue;
      }
      std::string bytes = MessageOf("r" + std::to_string(i));
      bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      struct stat info;
      if (!whole || fstat(fd, &info) != 0) {
        std::perror(path.c_str());
        return 2;
      }
      close(fd);
      if (info.st_nlink == 0) {
        ++lost;
        std::cerr << "written into a deleted file: " << relative << "\n";
        continue;
      }
      ++written;
      listed << relative << "\n";
    }
  }
  std::cout << "reopening writer: " << writes << " writes, " << written << " written, "
            << deletedFirst << " deleted before their write, " << lost
            << " written into a deleted file\n";
  return lost == 0 ? 0 : 1;
}

int Check(const std::string& store, const std::string& manifest) {
  std::ifstream listed(manifest);
  long checked = 0;
  long missing = 0;
  for (std::string relative; std::getline(listed, relative);) {
    ++checked;
    std::ifstream file(store + "/" + relative, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string name = relative.substr(relative.rfind('/') + 1);
    if (!file || bytes != MessageOf(name.substr(0, name.size() - 4))) {
      ++missing;
      std::cerr << "missing or changed: " << relative << "\n";
    }
  }
  std::cout << "reopening writer: " << checked << " messages checked, " << missing
            << " missing or changed\n";
  return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 6) {
    return Write(argv[2], std::atof(argv[3]), std::atol(argv[4]), argv[5]);
  }
  if (mode == "check" && argc == 4) {
    return Check(argv[2], argv[3]);
  }
  std::cerr << "usage: reopening_writer write STORE SECONDS MAXWRITES MANIFEST\n"
               "       reopening_writer check STORE MANIFEST\n";
  return 2;
}
