// Time per message of the real tool over stores of growing size: one directory of 1,000,
// 10,000 and 100,000 messages, and 100 directories of 1,000. The cost of a message must not
// grow with the size of its directory or of the store.
//
//   store_perftest [largest]     (default 100000)

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const char kMessage[] =
    "Path: news.example!not-for-mail\r\n"
    "From: =?iso-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.org>\r\n"
    "Newsgroups: de.comp.lang.c\r\n"
    "Subject: Re: =?iso-8859-1?B?R3L832U=?= aus K\xF6ln\r\n"
    "Date: Tue, 5 Mar 2002 10:11:12 +0100\r\n"
    "Message-ID: <a1b2c3@example.org>\r\n"
    "References: <x1@example.org> <x2@example.org>\r\n"
    "Xref: news.example de.comp.lang.c:4711\r\n"
    "Lines: 3\r\n"
    "\r\n"
    "Body line one.\r\nBody line two.\r\nBody line three.\r\n";

void Fill(const fs::path& directory, int count) {
  fs::create_directories(directory);
  for (int i = 0; i < count; ++i) {
    std::ofstream(directory / (std::to_string(i) + ".art"), std::ios::binary) << kMessage;
  }
}

double RunSeconds(const fs::path& store) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(store.c_str()) != 0) {
      _exit(127);
    }
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    execl(WRNIDX_BINARY, "wrnidx", "all", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the tool failed in %s\n", store.c_str());
    exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Measure(const char* label, const fs::path& store, int messages) {
  RunSeconds(store);  // warm the page cache
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    double seconds = RunSeconds(store);
    best = seconds < best ? seconds : best;
  }
  std::printf("%-28s %8d messages %8.3f s %7.2f us/message\n", label, messages, best,
              best * 1e6 / messages);
}

}  // namespace

int main(int argc, char** argv) {
  int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
  char pattern[] = "/tmp/wrnidx-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return 1;
  }
  fs::path root = pattern;
  for (int count = 1000; count <= largest; count *= 10) {
    fs::path store = root / ("one-" + std::to_string(count));
    Fill(store / "INBOX.FLD", count);
    Measure(("one directory of " + std::to_string(count)).c_str(), store, count);
  }
  fs::path wide = root / "wide";
  for (int d = 0; d < 100; ++d) {
    Fill(wide / ("F" + std::to_string(d) + ".FLD"), 1000);
  }
  Measure("100 directories of 1000", wide, 100000);
  fs::remove_all(root);
  return 0;
}
