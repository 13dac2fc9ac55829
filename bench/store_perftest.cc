// The tool against its floor (the same system calls and output writes, no parsing) over stores
// shaped like real ones: wall time per message measured alternately in one run, CPU, peak memory,
// system calls (strace) and instructions (callgrind) per message, and the cold-cache ratio when
// the page cache may be dropped. A bench-only one-thread build of the tool, when built, is a
// third column. Stores are cached in /tmp/wrnidx-bench-store-<messages>.
//
//   store_perftest [--markdown FILE] [messages ...]     (default 10000 100000)
//
// At the largest size it also measures the same messages in other shapes (all in one
// directory; 3,000 directories of 30), and the tool with its console on a terminal.
//
// What a user meets besides: rounds in which the old index files are on disk (a sync before
// every run, as a store is met the day after its last run), and the runs pinned to 1, 2, 5 and
// all cores, with CPU time (user + system) beside wall time.

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A message file is cut to this size: header sizes stay real while disk use stays bounded.
constexpr std::size_t kMessageCut = 16 * 1024;
// Directories per 1,000 messages, as in a store of 100,000 messages in 300 directories.
constexpr double kDirectoriesPerThousand = 3.0;
constexpr int kWarmRounds = 7;
constexpr int kWarmRoundsHuge = 5;  // from a million messages on
constexpr int kColdRounds = 5;
constexpr int kColdRoundsHuge = 2;  // a cold run of a million messages takes minutes
constexpr int kFlatRounds = 3;
// The store of many small directories: this many messages in each.
constexpr long kSmallDirectoryMessages = 30;
constexpr long kSmallDirectories = 3000;
constexpr int kTerminalRounds = 5;
// Rounds with a sync before every run, and rounds pinned to each number of cores.
constexpr int kOnDiskRounds = 5;
constexpr int kOnDiskRoundsHuge = 3;
constexpr int kCoreRounds = 5;
constexpr int kCoreRoundsHuge = 3;
// The numbers of cores the runs are pinned to, besides all of them.
constexpr int kPinnedCores[] = {1, 2, 5};
// What stdout is sent to for a run on a terminal.
constexpr char kTerminal[] = "<terminal>";
constexpr long kCallgrindLargest = 10000;
// Tracing a million messages takes minutes and gives the same counts per message.
constexpr long kStraceLargest = 100000;
// Changing how stores are made changes this word, so cached stores are made again.
constexpr char kStoreLayout[] = "layout 1";
// The marker is the last file written before a store is renamed into place, so its presence means
// a complete store and its text says which one. Its name ends in neither ".FLD" nor ".GRP", so the
// floor's passes skip it.
constexpr char kStoreMarker[] = "BENCH-STORE.TXT";

// Where runs leave their printed output and summaries; it goes away on any exit.
fs::path scratch;

// std::exit does not unwind the stack, so the scratch directory is removed here by hand. The path
// stays empty until main has made the directory, and an error while removing it is ignored so that
// the message and exit status still get out.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "store_perftest: %s\n", message.c_str());
  if (!scratch.empty()) {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
  std::exit(1);
}

// A file that cannot be opened reads as an empty string, with no error raised. Callers that must
// tell the two apart have to check for the file first.
std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// The exit status of the command is not looked at: a command that fails without printing gives an
// empty string, which DescribeMachine shows as an unknown commit.
std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
      output += chunk;
    }
    pclose(pipe);
  }
  return Trim(output);
}

std::optional<std::string> FindOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    // An empty entry in PATH stands for the current directory. The result always contains a slash,
    // which matters because Execute uses execv, and that does no PATH search of its own.
    std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// ---- Machine ----

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      std::size_t colon = line.find(':');
      // Skips the colon and the blank after it, so "model name : X" gives "X".
      return colon == std::string::npos ? line : Trim(line.substr(colon + 2));
    }
  }
  return "unknown";
}

std::string MemoryTotal() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  long kilobytes = 0;
  // Each line is a name, a number and usually a unit; the ignore below drops the rest of the line
  // so that the next read starts on a name. The figure is in KiB, so 16777216 comes out as "16.0
  // GiB".
  while (meminfo >> name >> kilobytes) {
    if (name == "MemTotal:") {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f GiB", kilobytes / 1048576.0);
      return text;
    }
    meminfo.ignore(64, '\n');
  }
  return "unknown";
}

std::string FileSystemOf(const char* path) {
  struct statfs info;
  if (statfs(path, &info) != 0) {
    return "unknown";
  }
  // The cast matters where long has 32 bits: 0x9123683E has its top bit set and would be negative
  // in a signed f_type, matching no case.
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "type 0x%lx", static_cast<unsigned long>(info.f_type));
      return text;
    }
  }
}

std::vector<std::pair<std::string, std::string>> DescribeMachine() {
  utsname names;
  uname(&names);
  // WRNIDX_SOURCE_DIR is a string literal set by the build and joined to its neighbours at compile
  // time. Only changes to tracked files under src mark the commit as changed, so edits to the
  // bench itself do not show.
  std::string commit =
      CommandOutput("git -C '" WRNIDX_SOURCE_DIR "' rev-parse --short HEAD 2>/dev/null");
  if (!CommandOutput("git -C '" WRNIDX_SOURCE_DIR
                     "' status --porcelain --untracked-files=no src 2>/dev/null")
           .empty()) {
    commit += " with uncommitted changes";
  }
  return {
      {"Cores (nproc)", std::to_string(std::thread::hardware_concurrency())},
      {"CPU", CpuModel()},
      {"Memory", MemoryTotal()},
      {"Kernel", std::string(names.sysname) + " " + names.release + " " + names.machine},
      {"Compiler", WRNIDX_COMPILER " (release build)"},
      {"Store file system (/tmp)", FileSystemOf("/tmp")},
      {"Tool commit", commit.empty() ? "unknown" : commit},
  };
}

// ---- Stores ----

struct Source {
  // MakeStore deals these out in turn, by file number modulo their count, so the vector must never
  // be empty; LoadMessages falls back to made-up messages to keep that true.
  std::vector<std::string> messages;
  std::string description;
};

// Real messages when the shared corpus is there, else a few made-up ones with varied headers.
Source LoadMessages() {
  Source source;
  fs::path corpus = fs::path(WRNIDX_SOURCE_DIR) / ".." / "shared" / "corpus";
  if (fs::is_directory(corpus)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
      // Empty files are left out because the floor passes over message files of size 0, and
      // MeasureStore stops when the floor and the tool count different numbers of messages.
      if (entry.is_regular_file() && entry.file_size() > 0 && entry.path().extension() != ".md") {
        files.push_back(entry.path());
      }
    }
    // Directory iteration has no defined order. Sorting ties each file number to the same message
    // whenever a store is made from the same corpus.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string text = ReadWholeFile(file);
      // The min keeps resize from padding a short message with zero bytes; only messages longer
      // than the cut change.
      text.resize(std::min(text.size(), kMessageCut));
      source.messages.push_back(std::move(text));
    }
  }
  if (!source.messages.empty()) {
    source.description =
        "corpus (" + std::to_string(source.messages.size()) + " real messages, each cut at 16 KiB)";
    return source;
  }
  // The remainders vary the header sizes on different cycles. Message 45, for example, gets 9
  // references (45 % 12), 10 body lines (5 + 45 % 40) and the 18th as its day (1 + 45 % 28).
  for (int i = 0; i < 64; ++i) {
    std::string references;
    for (int r = 0; r < i % 12; ++r) {
      references += " <ref" + std::to_string(i * 31 + r) + ".example@news.example.org>";
    }
    std::string body;
    // The bound must stay the same as the figure in the "Lines:" header below, or the made-up
    // messages would misstate their own length.
    for (int l = 0; l < 5 + i % 40; ++l) {
      body += "Body line " + std::to_string(l) + " of a message that says very little.\r\n";
    }
    // The headers mix Q and B encoded words with a raw 8-bit byte in the subject, so more than one
    // decoding path gets work. The hex escape in that subject ends before the "l" because "l" is
    // no hex digit; a following letter from a to f would be swallowed by it.
    source.messages.push_back(
        "Path: news.example!feeder.example!not-for-mail\r\n"
        "From: =?iso-8859-1?Q?J=F6rg_M=FCller_" +
        std::to_string(i) + "?= <joerg" + std::to_string(i) +
        "@example.org>\r\n"
        "Newsgroups: de.comp.lang.c,comp.lang.c\r\n"
        "Subject: Re: =?iso-8859-1?B?R3L832U=?= aus K\xF6ln, part " +
        std::to_string(i) +
        "\r\n"
        "Date: Tue, " +
        std::to_string(1 + i % 28) +
        " Mar 2002 10:11:12 +0100\r\n"
        "Organization: Example Networks\r\n"
        "Message-ID: <m" +
        std::to_string(i) +
        ".a1b2c3@example.org>\r\n"
        "References:" +
        references +
        "\r\n"
        "Content-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "Xref: news.example de.comp.lang.c:" +
        std::to_string(4711 + i) +
        "\r\n"
        "Lines: " +
        std::to_string(5 + i % 40) +
        "\r\n"
        "\r\n" +
        body);
  }
  source.description = "generator (64 made-up messages)";
  return source;
}

struct Directory {
  std::string name;
  long messages;
};

// Mostly folders, an eighth newsgroups, and an outbox of ".msg" files; sizes fall off like a
// real store's (a few large directories, many small ones), in a fixed shuffled order.
std::vector<Directory> PlanStore(long messages) {
  // For 10,000 messages this gives 30 directories: 3 newsgroups, 26 folders with the inbox among
  // them, and the outbox. The two lower bounds keep at least one of each kind, so 100 messages
  // still get an inbox, one newsgroup and an outbox.
  long directories = std::max(3L, std::lround(messages * kDirectoriesPerThousand / 1000.0));
  long newsgroups = std::max(1L, directories / 8);
  long folders = directories - newsgroups - 1;
  std::vector<Directory> plan;
  plan.push_back({"INBOX.FLD", 0});
  for (long i = 1; i < folders; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "FOLDER%03ld.FLD", i);
    plan.push_back({name, 0});
  }
  for (long i = 0; i < newsgroups; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "NEWS%03ld.GRP", i);
    plan.push_back({name, 0});
  }
  long outbox = std::max(1L, messages / 200);
  long rest = messages - outbox;
  // Maps a size rank to an index in the plan: order[0] is the directory that gets the most
  // messages. The outbox is not in the plan yet, so the shuffle cannot touch its count.
  std::vector<long> order(plan.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = static_cast<long>(i);
  }
  // The seed is fixed because the store's description does not record the order; the same request
  // must always plan the same store. A Fisher-Yates shuffle follows, and it drops the low 8 bits
  // of the seed since those of such a generator repeat after short cycles.
  std::uint32_t seed = 12345;
  for (std::size_t i = order.size(); i > 1; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(order[i - 1], order[(seed >> 8) % i]);
  }
  // The sum of 1/rank scales the shares so that together they come to about all the messages
  // outside the outbox. With 29 directories it is about 3.96, so 9,950 messages split into 2,512,
  // then 1,256, and so on down to about 87.
  double harmonic = 0;
  for (std::size_t rank = 0; rank < plan.size(); ++rank) {
    harmonic += 1.0 / static_cast<double>(rank + 1);
  }
  long given = 0;
  for (std::size_t rank = 0; rank < plan.size(); ++rank) {
    long share = std::lround(rest / harmonic / static_cast<double>(rank + 1));
    // The share is first held to what is left and then raised to at least 1, so no directory stays
    // empty even when the earlier ones have used everything up.
    share = std::max(1L, std::min(share, rest - given));
    plan[order[rank]].messages = share;
    given += share;
  }
  // The largest directory takes the rounding difference, which may be negative. After this the
  // counts add up to exactly the messages outside the outbox.
  plan[order[0]].messages += rest - given;
  plan.push_back({"OUTBOX.FLD", outbox});
  return plan;
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A write that takes only some of the bytes counts as a failure and is not continued. The close
  // is checked too, since some file systems report a write error only then.
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      close(fd) != 0) {
    Die("cannot write " + path.string());
  }
}

std::string StoreDescription(long messages, const Source& source,
                             const std::vector<Directory>& plan) {
  // This text is also the cache key: MeasureStore makes the store again when the marker's text
  // differs from it in any byte. Whatever changes a store's content should therefore change this
  // text, if need be through the layout word.
  return std::string(kStoreLayout) + ", " + std::to_string(messages) + " messages in " +
         std::to_string(plan.size()) + " directories, from the " + source.description + "\n";
}

// Made in a directory of its own and renamed into place, so an interrupted run leaves no half
// store.
void MakeStore(const fs::path& store, const Source& source, const std::vector<Directory>& plan,
               const std::string& description) {
  // The partial directory lies beside the store and so on the same file system, which lets the
  // final rename happen in one step. What an interrupted run left there is removed first.
  fs::path partial = store.string() + ".partial";
  fs::remove_all(partial);
  fs::remove_all(store);
  std::printf("Making %s (%s) ...\n", store.c_str(), Trim(description).c_str());
  std::fflush(stdout);
  // The number runs on across directories, so file names are unique in the whole store. With 64
  // messages, file 70 is named 00000046 and holds message 6.
  long next = 0;
  for (const Directory& directory : plan) {
    fs::path folder = partial / directory.name;
    fs::create_directories(folder);
    // The floor takes ".msg" files where the path contains "OUTBOX" and ".art" files in the other
    // directories made here. A file with the wrong extension would not be counted.
    const char* extension = directory.name.find("OUTBOX") != std::string::npos ? ".msg" : ".art";
    for (long i = 0; i < directory.messages; ++i, ++next) {
      char name[32];
      std::snprintf(name, sizeof name, "%08lX%s", next, extension);
      WriteFileBytes(folder / name, source.messages[next % source.messages.size()]);
    }
  }
  WriteFileBytes(partial / kStoreMarker, description);
  fs::rename(partial, store);
}

// The store's ".art" messages again, hard-linked into the directory `folderOf` names for each
// by its number (nullptr: no more are linked), made aside and renamed into place as the store is.
template <typename FolderOf>
void MakeLinkedStore(const fs::path& store, const fs::path& linked, const std::string& description,
                     FolderOf folderOf) {
  // The marker carries the description of the store the links came from, so a store of another
  // make also renews its linked copies.
  fs::path marker = linked / kStoreMarker;
  if (fs::exists(marker) && ReadWholeFile(marker) == description) {
    return;
  }
  fs::path partial = linked.string() + ".partial";
  fs::remove_all(partial);
  fs::remove_all(linked);
  fs::create_directories(partial);
  // Counts only the files that were linked, so numbers and names have no gaps. Once folderOf
  // returns nullptr the number stands still, and the remaining files are passed over one by one.
  long next = 0;
  for (const auto& directory : fs::directory_iterator(store)) {
    if (!directory.is_directory()) {
      continue;
    }
    for (const auto& file : fs::directory_iterator(directory.path())) {
      const char* folder = file.path().extension() == ".art" ? folderOf(next) : nullptr;
      if (folder == nullptr) {
        continue;
      }
      char name[32];
      std::snprintf(name, sizeof name, "%08lX.art", next++);
      fs::create_directories(partial / folder);
      // A link shares the inode, so the copy takes no more disk for message data and both shapes
      // read the same cached pages. It needs both trees on one file system, and a change to a
      // message through either name shows in both.
      fs::create_hard_link(file.path(), partial / folder / name);
    }
  }
  WriteFileBytes(partial / kStoreMarker, description);
  fs::rename(partial, linked);
}

// The store's ".art" messages again, in one directory.
void MakeFlatStore(const fs::path& store, const fs::path& flat, const std::string& description) {
  // The name ends in ".FLD", so the directory is handled as a folder, in the first of the floor's
  // two passes.
  MakeLinkedStore(store, flat, description, [](long) { return "ALL.FLD"; });
}

// The store's ".art" messages again, in 3,000 directories of 30 (or as many as there are
// messages for).
void MakeSmallDirectoriesStore(const fs::path& store, const fs::path& small,
                               const std::string& description) {
  // The lambda returns a pointer into this buffer, which has to outlive every call. Each call
  // overwrites the last name, and MakeLinkedStore uses the name before it asks for the next one.
  char folder[32];
  MakeLinkedStore(store, small, description, [&folder](long next) -> const char* {
    if (next >= kSmallDirectories * kSmallDirectoryMessages) {
      return nullptr;
    }
    // Message 61 goes to S0002.FLD, since 61 / 30 is 2.
    std::snprintf(folder, sizeof folder, "S%04ld.FLD", next / kSmallDirectoryMessages);
    return folder;
  });
}

// Held while a store is made or measured, so two benches never share one store at once.
int LockStore(const fs::path& store) {
  // The lock file lies beside the store and not in it, because MakeStore removes and renames the
  // store directory while the lock is held.
  std::string lockPath = store.string() + ".lock";
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    Die("cannot open " + lockPath);
  }
  // The first try does not block and serves only to say why the bench stands still; the second one
  // waits. The launcher was forked before this descriptor existed and holds no copy, so the one
  // close in MeasureStore releases the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::printf("Waiting for another bench that uses %s ...\n", store.c_str());
    std::fflush(stdout);
    if (flock(fd, LOCK_EX) != 0) {
      Die("cannot lock " + lockPath);
    }
  }
  return fd;
}

// ---- Runs ----

struct Run {
  double wall = 0;
  double user = 0;
  double system = 0;
  long peakKilobytes = 0;
};

double Seconds(const timeval& time) {
  return time.tv_sec + time.tv_usec / 1e6;
}

// Goes through the reply pipe as raw bytes between two processes of the same program, so it must
// stay free of pointers, strings and other owning members. A status of -1 says that the run could
// not be started or waited for; it does not read as a normal exit, so RunIn stops on it.
struct Reply {
  double wall;
  double user;
  double system;
  long peakKilobytes;
  int status;
};

// Runs the command in the directory with stdout (and stderr, when given) sent to files.
Reply Execute(const std::vector<std::string>& request) {
  // The request is laid out by RunIn: directory, stdout, stderr (an empty word leaves stderr as it
  // is), then the command, whose first word must be a path.
  const std::string& directory = request[0];
  const std::string& stdoutPath = request[1];
  const std::string& stderrPath = request[2];
  std::vector<char*> argv;
  for (std::size_t i = 3; i < request.size(); ++i) {
    // execv takes pointers to non-const characters but does not change them. They point into the
    // request, which outlives the fork.
    argv.push_back(const_cast<char*>(request[i].c_str()));
  }
  argv.push_back(nullptr);
  // A terminal is a pseudo-terminal as a terminal window has it (output processing on), read
  // here as fast as the tool writes.
  const bool terminal = stdoutPath == kTerminal;
  int master = -1;
  std::string slave;
  if (terminal) {
    // Close-on-exec keeps the master side out of the measured program; O_NOCTTY keeps the terminal
    // from becoming the controlling one.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      return {0, 0, 0, 0, -1};
    }
    // ptsname returns a static buffer, so the name is copied before the fork.
    slave = ptsname(master);
  }
  // The clock starts after the terminal is set up and before the fork, so wall time covers process
  // start, the run itself and the wait for its end.
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int out = terminal ? open(slave.c_str(), O_RDWR | O_NOCTTY)
                       : open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(directory.c_str()) != 0 || out < 0 || dup2(out, 1) < 0) {
      // Leaves with _exit so that the child neither flushes stdio buffers copied from its parent
      // nor runs exit handlers. The status is not 0, so RunIn reports the run as failed.
      _exit(127);
    }
    if (!stderrPath.empty()) {
      int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, 2) < 0) {
        _exit(127);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // This must come before the wait: a terminal's buffer is small, and with nobody reading it the
  // tool would block in a write and never exit.
  if (terminal) {
    // Read until the tool's side is closed, which reads as EIO.
    char chunk[65536];
    for (;;) {
      ssize_t got = read(master, chunk, sizeof chunk);
      if (got == 0 || (got < 0 && errno != EINTR)) {
        break;
      }
    }
    close(master);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child. getrusage for all children would add up the CPU times
  // of earlier runs and keep the highest peak among them.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    return {0, 0, 0, 0, -1};
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {wall, Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, status};
}

// Reads on until the count is complete, since a pipe may hand over a message in pieces. End of
// file and errors both give false; for the launcher, that before a new request is the sign that
// the driver has gone.
bool ReadFully(int fd, void* bytes, std::size_t count) {
  char* at = static_cast<char*>(bytes);
  while (count > 0) {
    ssize_t got = read(fd, at, count);
    if (got <= 0) {
      return false;
    }
    at += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

void WriteFully(int fd, const void* bytes, std::size_t count) {
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t written = write(fd, at, count);
    if (written <= 0) {
      Die("the launcher is gone");
    }
    at += written;
    count -= static_cast<std::size_t>(written);
  }
}

// Linux keeps a process's peak RSS across exec, so a child forked from this driver once it holds
// the corpus would report the driver's memory as the tool's. Runs are forked instead by a
// launcher made at start-up, while the driver is still small.
struct Launcher {
  // The driver's ends of the two pipes. There is one request at a time, and its reply must be read
  // before the next is sent, because replies carry nothing that says which request they answer.
  int requests = -1;
  int replies = -1;
} launcher;

// The CPUs this bench may use, as it started, in the order runs are pinned to them.
std::vector<int> allowedCpus;

void LearnAllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        allowedCpus.push_back(cpu);
      }
    }
  }
}

// A request to the launcher that names no directory pins the launcher, and with it every run
// it starts from then on, to the first `cores` of the allowed CPUs (all of them with 0).
bool IsPinRequest(const std::vector<std::string>& request) {
  return request.size() == 2 && request[0].empty();
}

int PinLauncher(const std::vector<std::string>& request) {
  std::size_t cores = static_cast<std::size_t>(std::atol(request[1].c_str()));
  if (cores == 0 || cores > allowedCpus.size()) {
    cores = allowedCpus.size();
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (std::size_t i = 0; i < cores; ++i) {
    CPU_SET(allowedCpus[i], &set);
  }
  return sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : errno;
}

void StartLauncher() {
  LearnAllowedCpus();
  int requestPipe[2];
  int replyPipe[2];
  if (pipe(requestPipe) != 0 || pipe(replyPipe) != 0) {
    Die("cannot make the launcher's pipes");
  }
  pid_t child = fork();
  if (child < 0) {
    Die("cannot start the launcher");
  }
  if (child > 0) {
    close(requestPipe[0]);
    close(replyPipe[1]);
    fcntl(requestPipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(replyPipe[0], F_SETFD, FD_CLOEXEC);
    launcher = {requestPipe[1], replyPipe[0]};
    return;
  }
  close(requestPipe[1]);
  close(replyPipe[0]);
  fcntl(requestPipe[0], F_SETFD, FD_CLOEXEC);
  fcntl(replyPipe[1], F_SETFD, FD_CLOEXEC);
  std::uint32_t length = 0;
  while (ReadFully(requestPipe[0], &length, sizeof length)) {
    std::string blob(length, '\0');
    if (!ReadFully(requestPipe[0], blob.data(), length)) {
      break;
    }
    std::vector<std::string> request;
    for (std::size_t at = 0; at < blob.size(); at = blob.find('\0', at) + 1) {
      request.push_back(blob.c_str() + at);
    }
    Reply reply =
        IsPinRequest(request) ? Reply{0, 0, 0, 0, PinLauncher(request)} : Execute(request);
    WriteFully(replyPipe[1], &reply, sizeof reply);
  }
  _exit(0);
}

// Sends the launcher one request, its words each ended by a NUL, and waits for its reply.
Reply AskLauncher(const std::string& blob) {
  std::uint32_t length = static_cast<std::uint32_t>(blob.size());
  WriteFully(launcher.requests, &length, sizeof length);
  WriteFully(launcher.requests, blob.data(), blob.size());
  Reply reply;
  if (!ReadFully(launcher.replies, &reply, sizeof reply)) {
    Die("the launcher is gone");
  }
  return reply;
}

Run RunIn(const fs::path& directory, const std::vector<std::string>& command,
          const char* stdoutPath = "/dev/null", const char* stderrPath = nullptr) {
  std::string blob;
  for (const std::string& word : std::vector<std::string>{
           directory.string(), stdoutPath, stderrPath != nullptr ? stderrPath : ""}) {
    blob += word + '\0';
  }
  for (const std::string& word : command) {
    blob += word + '\0';
  }
  const Reply reply = AskLauncher(blob);
  if (!WIFEXITED(reply.status) || WEXITSTATUS(reply.status) != 0) {
    Die(command[0] + " failed in " + directory.string() + " (status " +
        std::to_string(reply.status) + ")");
  }
  return {reply.wall, reply.user, reply.system, reply.peakKilobytes};
}

// Runs from now on use the first `cores` CPUs the bench may use; 0: all of them.
void PinRuns(int cores) {
  const Reply reply = AskLauncher(std::string(1, '\0') + std::to_string(cores) + '\0');
  if (reply.status != 0) {
    Die(std::string("cannot pin the runs to CPUs: ") + std::strerror(reply.status));
  }
}

void DropPageCache() {
  // The kernel drops only clean pages, so dirty ones are written out first. Writing "3" drops
  // cached directory entries and inodes along with file pages, so lookups and stats start cold
  // too.
  sync();
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0 || write(fd, "3", 1) != 1) {
    Die("cannot drop the page cache");
  }
  close(fd);
}

// The result is the reason, worded to end a note in the table; no value means that the cache can
// be dropped.
std::optional<std::string> CannotDropPageCache() {
  if (geteuid() != 0) {
    return "not root";
  }
  if (access("/proc/sys/vm/drop_caches", W_OK) != 0) {
    return "/proc/sys/vm/drop_caches is not writable";
  }
  return std::nullopt;
}

struct SyscallCounts {
  long total = 0;
  std::map<std::string, long> byName;
};

// Reads the summary table that `strace -c` writes.
SyscallCounts ParseStraceSummary(const fs::path& path) {
  SyscallCounts counts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> word;
    for (std::string w; words >> w;) {
      word.push_back(w);
    }
    // Passes over blank lines, the heading and the rules, none of which start with a digit. The
    // size test comes first so that word[0] exists.
    if (word.size() < 5 || !std::isdigit(static_cast<unsigned char>(word[0][0]))) {
      continue;
    }
    // The columns are time share, seconds, time per call, calls, errors and name. The errors
    // column is blank when there are none, so the name is taken from the end of the row, while the
    // calls stay fourth in either case.
    long calls = std::atol(word[3].c_str());
    if (word.back() == "total") {
      counts.total = calls;
    } else {
      counts.byName[word.back()] += calls;
    }
  }
  return counts;
}

long ParseCallgrindTotal(const fs::path& path) {
  // Callgrind prints its total on stderr, which MeasureStore sends to this log. Without that line
  // the result is 0.
  std::string text = ReadWholeFile(path);
  std::size_t at = text.find("Collected : ");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + std::strlen("Collected : "));
}

// A digest of everything a run printed and wrote, to compare two builds of the tool.
std::uint64_t DigestOutput(const fs::path& store, const fs::path& printed) {
  std::vector<fs::path> files = {printed, store / "LISTFOLD.DAT", store / "LISTNEWS.DAT"};
  std::vector<fs::path> bags;
  for (const auto& directory : fs::directory_iterator(store)) {
    for (const char* bag : {"FOLDER.BAG", "NEWSGRP.BAG"}) {
      if (fs::exists(directory.path() / bag)) {
        bags.push_back(directory.path() / bag);
      }
    }
  }
  // The bag files are found in directory order, which is not defined; sorted, equal output gives
  // an equal digest.
  std::sort(bags.begin(), bags.end());
  files.insert(files.end(), bags.begin(), bags.end());
  // This is 64-bit FNV-1a: xor in a byte, then multiply by the prime. It is meant for telling
  // outputs apart and not as a cryptographic hash.
  std::uint64_t digest = 14695981039346656037ull;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    char chunk[65536];
    // The last read of a file usually comes up short and fails, yet leaves bytes in the chunk; the
    // gcount test lets those into the digest.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) {
        digest = (digest ^ static_cast<unsigned char>(chunk[i])) * 1099511628211ull;
      }
    }
    // Marks the end of each file, so bytes that move from the end of one file to the start of the
    // next change the digest.
    digest = (digest ^ 0xFF) * 1099511628211ull;
  }
  return digest;
}

// The messages a run indexed: the sum of the counts its bag files start with.
long CountIndexed(const fs::path& store, const std::string& bagPrefix) {
  long messages = 0;
  for (const auto& directory : fs::directory_iterator(store)) {
    for (const char* bag : {"FOLDER.BAG", "NEWSGRP.BAG"}) {
      std::ifstream in(directory.path() / (bagPrefix + bag), std::ios::binary);
      // One byte more than is read, and zeroed, so atol finds an end. The count is padded on the
      // left with blanks, which atol skips; a directory without the bag file adds nothing.
      char count[11] = {};
      if (in.read(count, 10)) {
        messages += std::atol(count);
      }
    }
  }
  return messages;
}

// An absent file counts as 0, which lets callers ask for both bag names in every directory without
// knowing its kind.
long SizeOrZero(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<long>(size);
}

// ---- Figures ----

double Median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The format must hold exactly one conversion for a double. Text past 63 characters is cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Grouped(long value) {
  std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left: 1234567 becomes 1,234,567. The
    // last test keeps -123 from turning into "-,123".
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') {
      grouped += ',';
    }
    grouped += digits[i];
  }
  return grouped;
}

// Every row must have as many cells as the header, since Print looks up each header column in each
// row.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> notes;

  void Print() const {
    std::vector<std::size_t> width(header.size(), 0);
    for (std::size_t c = 0; c < header.size(); ++c) {
      width[c] = header[c].size();
      for (const auto& row : rows) {
        width[c] = std::max(width[c], row[c].size());
      }
    }
    auto printRow = [&](const std::vector<std::string>& row) {
      std::printf("  %-*s", static_cast<int>(width[0]), row[0].c_str());
      for (std::size_t c = 1; c < row.size(); ++c) {
        std::printf("  %*s", static_cast<int>(width[c]), row[c].c_str());
      }
      std::printf("\n");
    };
    printRow(header);
    for (const auto& row : rows) {
      printRow(row);
    }
    for (const std::string& note : notes) {
      std::printf("  %s\n", note.c_str());
    }
  }

  std::string Markdown() const {
    std::string text = "|";
    for (const std::string& cell : header) {
      text += " " + cell + " |";
    }
    text += "\n|---|";
    // Columns after the first are aligned right, as Print does on the terminal.
    for (std::size_t c = 1; c < header.size(); ++c) {
      text += "---:|";
    }
    text += "\n";
    for (const auto& row : rows) {
      text += "|";
      for (const std::string& cell : row) {
        // Markdown drops leading spaces, which mark the rows that break down the one above.
        std::size_t indent = cell.find_first_not_of(' ');
        std::string shown = cell;
        if (indent != std::string::npos && indent > 0) {
          shown = "&nbsp;&nbsp;" + cell.substr(indent);
        }
        text += " " + shown + " |";
      }
      text += "\n";
    }
    if (!notes.empty()) {
      text += "\n";
      for (const std::string& note : notes) {
        text += "- " + note + "\n";
      }
    }
    return text;
  }
};

struct Program {
  Program(std::string programName, std::vector<std::string> programCommand)
      : name(std::move(programName)), command(std::move(programCommand)) {}
  std::string name;
  std::vector<std::string> command;
  // One entry per round. Entry i of every program comes from the same round, which RatiosToFloor
  // relies on.
  std::vector<Run> warm;
  std::vector<Run> cold;
  std::optional<SyscallCounts> syscalls;
  long instructions = 0;
};

struct Tools {
  std::optional<std::string> strace;
  std::optional<std::string> valgrind;
  // Set when cold runs are not possible; cold rounds happen only while this is empty.
  std::optional<std::string> noColdReason;
  bool oneThread = false;
};

std::string PerMessage(double seconds, long messages) {
  // Seconds to microseconds per message: 0.5 s over 10,000 messages is 50.00.
  return Format("%.2f", seconds * 1e6 / static_cast<double>(messages));
}

// Pairs the runs round by round. A machine that slows down for a while slows both runs of a round,
// so the ratio moves less than the times do; the floor against itself gives 1.
std::vector<double> RatiosToFloor(const std::vector<Run>& runs, const std::vector<Run>& floor) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < runs.size() && i < floor.size(); ++i) {
    ratios.push_back(runs[i].wall / floor[i].wall);
  }
  return ratios;
}

std::vector<double> Field(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> values;
  for (const Run& run : runs) {
    values.push_back(run.*field);
  }
  return values;
}

// ---- What a user meets ----

double CpuSeconds(const Run& run) {
  return run.user + run.system;
}

double WallSeconds(const Run& run) {
  return run.wall;
}

// The ratios of the rounds' runs to the other program's runs of the same rounds.
std::vector<double> RoundRatios(const std::vector<Run>& runs, const std::vector<Run>& to,
                                double (*of)(const Run&)) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < runs.size() && i < to.size(); ++i) {
    ratios.push_back(of(runs[i]) / of(to[i]));
  }
  return ratios;
}

// "median (lowest-highest)" of the rounds.
std::string MedianAndSpread(const std::vector<double>& values) {
  if (values.empty()) {
    return "-";
  }
  auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  return Format("%.2f", Median(values)) + " (" + Format("%.2f", *lowest) + "-" +
         Format("%.2f", *highest) + ")";
}

// A run over a store whose files, the index files of the last run among them, are all on disk:
// what that run left to be written is written out first, as it is by the next day.
Run RunWithStoreOnDisk(const fs::path& directory, const std::vector<std::string>& command) {
  sync();
  return RunIn(directory, command);
}

std::string CoresName(int cores) {
  return cores == 1 ? "1 core" : std::to_string(cores) + " cores";
}

// Interleaved rounds of every program with a sync before each run: wall and CPU time per
// message, and to the floor's of the same round.
Table MeasureWithIndexOnDisk(const fs::path& store, const std::string& storeName, long messages,
                             const std::vector<Program>& programs, int rounds) {
  std::printf("old index files on disk: %d rounds, a sync before every run ", rounds);
  std::vector<std::vector<Run>> runs(programs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      runs[p].push_back(RunWithStoreOnDisk(store, programs[p].command));
    }
    std::printf(".");
  }
  std::printf("\n");
  const std::vector<Run>& floor = runs[1];
  Table table;
  table.header = {storeName + ", old index files on disk"};
  for (const Program& program : programs) {
    table.header.push_back(program.name);
  }
  auto addRow = [&](const std::string& label, auto cell) {
    std::vector<std::string> row = {label};
    for (const std::vector<Run>& programRuns : runs) {
      row.push_back(cell(programRuns));
    }
    table.rows.push_back(row);
  };
  addRow("wall (us/message, median)", [&](const std::vector<Run>& r) {
    return PerMessage(Median(Field(r, &Run::wall)), messages);
  });
  addRow("wall, to the floor (median of rounds, lowest-highest)", [&](const std::vector<Run>& r) {
    return MedianAndSpread(RoundRatios(r, floor, WallSeconds));
  });
  addRow("CPU, user + system (us/message, median)", [&](const std::vector<Run>& r) {
    std::vector<double> cpu;
    for (const Run& run : r) {
      cpu.push_back(CpuSeconds(run));
    }
    return PerMessage(Median(cpu), messages);
  });
  addRow("CPU, to the floor's (median of rounds, lowest-highest)", [&](const std::vector<Run>& r) {
    return MedianAndSpread(RoundRatios(r, floor, CpuSeconds));
  });
  table.notes.push_back(
      "Each run follows a sync, so the index files it replaces are on disk, as "
      "a user meets them the day after the last run; the page cache stays warm. " +
      std::to_string(rounds) + " rounds of every program, one after the other.");
  return table;
}

// The same messages in other shapes against this store, each run after a sync: the time per
// message there to the time per message here, in paired rounds, for every program.
Table MeasureShapesWithIndexOnDisk(const fs::path& store, const std::string& storeName,
                                   long messages, const std::vector<Program>& programs,
                                   int rounds) {
  std::printf("shapes, old index files on disk: %d paired rounds ", rounds);
  Table table;
  table.header = {"old index files on disk, time per message to that in " + storeName +
                  " (median of paired rounds, lowest-highest)"};
  for (const Program& program : programs) {
    table.header.push_back(program.name);
  }
  for (const auto& [suffix, what] :
       {std::pair<std::string, std::string>{"-small", "directories of 30 messages"},
        {"-flat", "one directory"}}) {
    fs::path shape = store.string() + suffix;
    long shapeMessages = CountIndexed(shape, "");
    long directories = 0;
    for (const auto& entry : fs::directory_iterator(shape)) {
      directories += entry.is_directory() ? 1 : 0;
    }
    std::vector<std::string> row = {
        Grouped(shapeMessages) + " messages in " +
        (directories == 1 ? std::string("one directory") : Grouped(directories) + " " + what)};
    // Every program has its own old index files there before the rounds begin.
    for (const Program& program : programs) {
      RunIn(shape, program.command);
    }
    std::vector<std::vector<double>> ratios(programs.size());
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t p = 0; p < programs.size(); ++p) {
        Run here = RunWithStoreOnDisk(store, programs[p].command);
        Run there = RunWithStoreOnDisk(shape, programs[p].command);
        ratios[p].push_back((there.wall / shapeMessages) / (here.wall / messages));
      }
      std::printf(".");
    }
    for (const std::vector<double>& programRatios : ratios) {
      row.push_back(MedianAndSpread(programRatios));
    }
    table.rows.push_back(row);
  }
  std::printf("\n");
  table.notes.push_back("A sync before every run; " + std::to_string(rounds) +
                        " rounds, each of every program here and there in turn.");
  return table;
}

// Interleaved rounds of every program pinned to 1, 2, 5 and all the cores the bench may use
// (the first of the CPUs it may use, for every program alike): the tool's and the one-thread
// build's wall and CPU time to the floor's of the same round, and the tool's to the one-thread
// build's.
Table MeasureCores(const fs::path& store, const std::string& storeName, long messages,
                   const std::vector<Program>& programs, int rounds) {
  std::vector<int> counts;
  const int all = static_cast<int>(allowedCpus.size());
  for (int cores : kPinnedCores) {
    if (cores < all) {
      counts.push_back(cores);
    }
  }
  counts.push_back(all);
  std::printf("pinned to");
  for (int cores : counts) {
    std::printf(" %d", cores);
  }
  std::printf(" cores: %d rounds each ", rounds);
  // runs[c][p]: the runs of program p on counts[c] cores.
  std::vector<std::vector<std::vector<Run>>> runs(counts.size(),
                                                  std::vector<std::vector<Run>>(programs.size()));
  for (std::size_t c = 0; c < counts.size(); ++c) {
    PinRuns(counts[c]);
    for (const Program& program : programs) {  // a first run on these cores
      RunIn(store, program.command);
    }
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t p = 0; p < programs.size(); ++p) {
        runs[c][p].push_back(RunIn(store, programs[p].command));
      }
      std::printf(".");
    }
  }
  PinRuns(0);
  std::printf("\n");

  Table table;
  table.header = {storeName + ", pinned"};
  for (int cores : counts) {
    table.header.push_back(cores == all ? "all " + std::to_string(all) : CoresName(cores));
  }
  auto addRow = [&](const std::string& label, auto cell) {
    std::vector<std::string> row = {label};
    for (std::size_t c = 0; c < counts.size(); ++c) {
      row.push_back(cell(runs[c]));
    }
    table.rows.push_back(row);
  };
  using Runs = std::vector<std::vector<Run>>;
  // The tool and the floor come first; the one-thread build, when built, is found by its name.
  std::size_t one = 0;
  for (std::size_t p = 2; p < programs.size(); ++p) {
    one = programs[p].name == "one thread" ? p : one;
  }
  addRow("wrnidx / floor, wall",
         [](const Runs& r) { return MedianAndSpread(RoundRatios(r[0], r[1], WallSeconds)); });
  addRow("wrnidx / floor, CPU (user + system)",
         [](const Runs& r) { return MedianAndSpread(RoundRatios(r[0], r[1], CpuSeconds)); });
  if (one != 0) {
    addRow("one thread / floor, wall", [one](const Runs& r) {
      return MedianAndSpread(RoundRatios(r[one], r[1], WallSeconds));
    });
    addRow("one thread / floor, CPU (user + system)",
           [one](const Runs& r) { return MedianAndSpread(RoundRatios(r[one], r[1], CpuSeconds)); });
    addRow("wrnidx / one thread, wall", [one](const Runs& r) {
      return MedianAndSpread(RoundRatios(r[0], r[one], WallSeconds));
    });
  }
  for (std::size_t p = 0; p < programs.size(); ++p) {
    addRow(programs[p].name + ", wall (us/message, median)",
           [&](const Runs& r) { return PerMessage(Median(Field(r[p], &Run::wall)), messages); });
  }
  for (std::size_t p = 0; p < programs.size(); ++p) {
    addRow(programs[p].name + ", CPU (us/message, median)", [&](const Runs& r) {
      std::vector<double> cpu;
      for (const Run& run : r[p]) {
        cpu.push_back(CpuSeconds(run));
      }
      return PerMessage(Median(cpu), messages);
    });
  }
  // The CPUs as ranges: "0-14".
  std::string cpus;
  for (std::size_t i = 0; i < allowedCpus.size(); ++i) {
    std::size_t last = i;
    while (last + 1 < allowedCpus.size() && allowedCpus[last + 1] == allowedCpus[last] + 1) {
      ++last;
    }
    cpus += (cpus.empty() ? "" : ",") + std::to_string(allowedCpus[i]) +
            (last > i ? "-" + std::to_string(allowedCpus[last]) : "");
    i = last;
  }
  table.notes.push_back(
      "Every program pinned alike (sched_setaffinity) to the first n of the CPUs " + cpus +
      "; warm, after a first run on those cores; " + std::to_string(rounds) +
      " rounds of every program, one after the other; a ratio is the median of the rounds' "
      "ratios (lowest-highest).");
  return table;
}

// The tables of what a user meets in one store: its old index files on disk, the shapes with
// theirs on disk (at the largest size, when they have been made), and the runs pinned to cores.
std::vector<Table> MeasureWhatAUserMeets(const fs::path& store, long requested, long messages,
                                         std::size_t directories,
                                         const std::vector<Program>& programs, bool shapes) {
  const std::string storeName =
      Grouped(messages) + " messages, " + std::to_string(directories) + " directories";
  const bool huge = requested >= 1000000;
  std::vector<Table> tables;
  tables.push_back(MeasureWithIndexOnDisk(store, storeName, messages, programs,
                                          huge ? kOnDiskRoundsHuge : kOnDiskRounds));
  if (shapes) {
    tables.push_back(MeasureShapesWithIndexOnDisk(store, Grouped(directories) + " directories",
                                                  messages, programs,
                                                  huge ? kOnDiskRoundsHuge : kOnDiskRounds));
  }
  tables.push_back(
      MeasureCores(store, storeName, messages, programs, huge ? kCoreRoundsHuge : kCoreRounds));
  return tables;
}

// Measures one store and gives its tables.
std::vector<Table> MeasureStore(long requested, const Source& source, const Tools& tools,
                                bool checkShapes) {
  fs::path store = "/tmp/wrnidx-bench-store-" + std::to_string(requested);
  int lock = LockStore(store);
  std::vector<Directory> plan = PlanStore(requested);
  std::string description = StoreDescription(requested, source, plan);
  if (!fs::exists(store / kStoreMarker) || ReadWholeFile(store / kStoreMarker) != description) {
    MakeStore(store, source, plan, description);
  }
  std::printf("\n== %s: %s", store.c_str(), description.c_str());
  std::fflush(stdout);

  std::string binaryDirectory = fs::path(WRNIDX_BINARY).parent_path().string();
  std::vector<Program> programs;
  programs.emplace_back("wrnidx", std::vector<std::string>{WRNIDX_BINARY, "all"});
  programs.emplace_back("floor", std::vector<std::string>{WRNIDX_FLOOR_BINARY});
  if (tools.oneThread) {
    programs.emplace_back("one thread",
                          std::vector<std::string>{binaryDirectory + "/wrnidx_one_thread", "all"});
  }
  Program& tool = programs[0];
  Program& floor = programs[1];

  // Warm-up runs, which also check that every program indexes every message and learn the
  // tool's line lengths for the floor to write.
  fs::path printed = scratch / "printed.txt";
  RunIn(store, tool.command, printed.c_str());
  long messages = CountIndexed(store, "");
  std::uint64_t toolDigest = DigestOutput(store, printed);
  long listBytes = SizeOrZero(store / "LISTFOLD.DAT") + SizeOrZero(store / "LISTNEWS.DAT");
  long bagBytes = 0;
  for (const Directory& directory : plan) {
    bagBytes += SizeOrZero(store / directory.name / "FOLDER.BAG") +
                SizeOrZero(store / directory.name / "NEWSGRP.BAG") - 12;
  }
  if (messages <= 0) {
    Die("the tool indexed no message in " + store.string());
  }
  long listLine = std::lround(static_cast<double>(listBytes) / messages);
  long bagLine = std::lround(static_cast<double>(bagBytes) / messages);
  floor.command.push_back(std::to_string(listLine));
  floor.command.push_back(std::to_string(bagLine));
  RunIn(store, floor.command, printed.c_str());
  long floorMessages = CountIndexed(store, "FLOOR-");
  if (floorMessages != messages) {
    Die("the floor read " + std::to_string(floorMessages) + " messages, the tool " +
        std::to_string(messages));
  }
  std::string sameOutput;
  if (tools.oneThread) {
    RunIn(store, programs[2].command, printed.c_str());
    sameOutput = DigestOutput(store, printed) == toolDigest ? "the same" : "DIFFERENT";
    // And the build with workers and no writer behind the run, where there is one.
    fs::path noWriter = fs::path(binaryDirectory) / "wrnidx_no_writer";
    if (access(noWriter.c_str(), X_OK) == 0) {
      RunIn(store, {noWriter.string(), "all"}, printed.c_str());
      sameOutput += DigestOutput(store, printed) == toolDigest ? "" : " (no writer: DIFFERENT)";
    }
  }

  int rounds = requested >= 1000000 ? kWarmRoundsHuge : kWarmRounds;
  std::printf("warm cache: %d rounds of", rounds);
  for (const Program& program : programs) {
    std::printf(" %s,", program.name.c_str());
  }
  std::printf(" one after the other ");
  for (int round = 0; round < rounds; ++round) {
    for (Program& program : programs) {
      program.warm.push_back(RunIn(store, program.command));
    }
    std::printf(".");
  }
  std::printf("\n");

  bool traced = tools.strace && requested <= kStraceLargest;
  if (traced) {
    std::printf("strace ...\n");
    for (Program& program : programs) {
      fs::path summary = scratch / "strace.txt";
      std::vector<std::string> command = {*tools.strace, "-f", "-c", "-o", summary.string()};
      command.insert(command.end(), program.command.begin(), program.command.end());
      RunIn(store, command);
      program.syscalls = ParseStraceSummary(summary);
    }
  }
  if (tools.valgrind && requested <= kCallgrindLargest) {
    std::printf("callgrind ...\n");
    for (Program& program : programs) {
      fs::path log = scratch / "callgrind.txt";
      std::vector<std::string> command = {*tools.valgrind, "--tool=callgrind",
                                          "--callgrind-out-file=/dev/null"};
      command.insert(command.end(), program.command.begin(), program.command.end());
      RunIn(store, command, "/dev/null", log.c_str());
      program.instructions = ParseCallgrindTotal(log);
    }
  }
  if (!tools.noColdReason) {
    int coldRounds = requested >= 1000000 ? kColdRoundsHuge : kColdRounds;
    std::printf("cold cache: %d rounds ", coldRounds);
    for (int round = 0; round < coldRounds; ++round) {
      for (Program& program : programs) {
        DropPageCache();
        program.cold.push_back(RunIn(store, program.command));
      }
      std::printf(".");
    }
    std::printf("\n");
  }
  // The same messages in other shapes, the time per message to this store's, warm; and the
  // tool with its console on a terminal, to the run redirected.
  struct Shape {
    std::string description;
    long messages = 0;
    double ratio = 0;
  };
  std::vector<Shape> shapes;
  std::optional<double> terminalRatio;
  if (checkShapes) {
    fs::path flat = store.string() + "-flat";
    MakeFlatStore(store, flat, description);
    fs::path small = store.string() + "-small";
    MakeSmallDirectoriesStore(store, small, description);
    for (const auto& [path, what] : {std::pair<fs::path, std::string>{flat, "one directory"},
                                     {small, "directories of 30 messages"}}) {
      RunIn(path, tool.command, printed.c_str());
      Shape shape;
      shape.messages = CountIndexed(path, "");
      long directories = 0;
      for (const auto& entry : fs::directory_iterator(path)) {
        directories += entry.is_directory() ? 1 : 0;
      }
      shape.description = Grouped(shape.messages) + " messages in " +
                          (directories == 1 ? std::string("one directory")
                                            : Grouped(directories) + " " + what);
      std::vector<double> ratios;
      for (int round = 0; round < kFlatRounds; ++round) {
        Run spread = RunIn(store, tool.command);
        Run other = RunIn(path, tool.command);
        ratios.push_back((other.wall / shape.messages) / (spread.wall / messages));
      }
      shape.ratio = Median(ratios);
      shapes.push_back(shape);
    }
    std::printf("terminal ...\n");
    std::vector<double> ratios;
    for (int round = 0; round < kTerminalRounds; ++round) {
      Run redirected = RunIn(store, tool.command);
      Run shown = RunIn(store, tool.command, kTerminal);
      ratios.push_back(shown.wall / redirected.wall);
    }
    terminalRatio = Median(ratios);
  }
  std::vector<Table> userTables =
      MeasureWhatAUserMeets(store, requested, messages, plan.size(), programs, checkShapes);
  close(lock);

  Table table;
  table.header = {Grouped(messages) + " messages, " + std::to_string(plan.size()) + " directories"};
  for (const Program& program : programs) {
    table.header.push_back(program.name);
  }
  auto addRow = [&](const std::string& label, auto cell) {
    std::vector<std::string> row = {label};
    for (const Program& program : programs) {
      row.push_back(cell(program));
    }
    table.rows.push_back(row);
  };
  addRow("wall, warm (us/message, median)",
         [&](const Program& p) { return PerMessage(Median(Field(p.warm, &Run::wall)), messages); });
  addRow("wall, warm, to the floor (median of rounds)", [&](const Program& p) {
    return Format("%.2f", Median(RatiosToFloor(p.warm, floor.warm)));
  });
  addRow("user CPU (s, median)",
         [&](const Program& p) { return Format("%.3f", Median(Field(p.warm, &Run::user))); });
  addRow("system CPU (s, median)",
         [&](const Program& p) { return Format("%.3f", Median(Field(p.warm, &Run::system))); });
  addRow("CPU, user + system, to the floor's (median of rounds)", [&](const Program& p) {
    return Format("%.2f", Median(RoundRatios(p.warm, floor.warm, CpuSeconds)));
  });
  addRow("peak RSS (MB)", [&](const Program& p) {
    long peak = 0;
    for (const Run& run : p.warm) {
      peak = std::max(peak, run.peakKilobytes);
    }
    return Format("%.1f", peak / 1024.0);
  });
  if (traced) {
    addRow("system calls / message", [&](const Program& p) {
      return Format("%.2f", static_cast<double>(p.syscalls->total) / messages);
    });
    addRow("  without futex", [&](const Program& p) {
      auto futex = p.syscalls->byName.find("futex");
      long calls = p.syscalls->total - (futex == p.syscalls->byName.end() ? 0 : futex->second);
      return Format("%.2f", static_cast<double>(calls) / messages);
    });
    for (const char* name : {"newfstatat", "openat", "read", "close", "getdents64", "write"}) {
      addRow(std::string("  ") + name, [&](const Program& p) {
        auto found = p.syscalls->byName.find(name);
        long calls = found == p.syscalls->byName.end() ? 0 : found->second;
        return Format("%.2f", static_cast<double>(calls) / messages);
      });
    }
  } else if (!tools.strace) {
    table.notes.push_back("System calls: skipped, strace is not on PATH.");
  } else {
    table.notes.push_back("System calls: counted on stores of at most " + Grouped(kStraceLargest) +
                          " messages only.");
  }
  if (tools.valgrind && requested <= kCallgrindLargest) {
    addRow("instructions / message (callgrind)",
           [&](const Program& p) { return Grouped(p.instructions / messages); });
  } else if (!tools.valgrind) {
    table.notes.push_back("Instructions: skipped, valgrind is not on PATH.");
  } else {
    table.notes.push_back("Instructions: counted on stores of at most " +
                          Grouped(kCallgrindLargest) + " messages only.");
  }
  if (!tools.noColdReason) {
    addRow("wall, cold (us/message, median)", [&](const Program& p) {
      return PerMessage(Median(Field(p.cold, &Run::wall)), messages);
    });
    addRow("wall, cold, to the floor (median of rounds)", [&](const Program& p) {
      return Format("%.2f", Median(RatiosToFloor(p.cold, floor.cold)));
    });
  } else {
    table.notes.push_back("Cold cache: skipped, " + *tools.noColdReason + ".");
  }
  table.notes.push_back("The floor wrote list lines of " + std::to_string(listLine) +
                        " bytes and bag lines of " + std::to_string(bagLine) +
                        " bytes, the tool's mean lengths in this store.");
  if (tools.oneThread) {
    table.notes.push_back("The one-thread build and the one with workers and no writer printed "
                          "and wrote " + sameOutput + " bytes as wrnidx.");
  } else {
    fs::path oneThread = fs::path(binaryDirectory) / "wrnidx_one_thread";
    table.notes.push_back(
        "One thread: " + oneThread.lexically_relative(WRNIDX_SOURCE_DIR).string() +
        " is absent, not measured.");
  }
  for (const Shape& shape : shapes) {
    table.notes.push_back("Time per message, warm, in " + shape.description +
                          ", to this store's (median of " + std::to_string(kFlatRounds) +
                          " paired rounds): " + Format("%.2f", shape.ratio) +
                          " (it should stay near 1).");
  }
  if (terminalRatio) {
    table.notes.push_back("Wall time with the console on a terminal (a pseudo-terminal), to the "
                          "run with it sent to /dev/null (median of " +
                          std::to_string(kTerminalRounds) +
                          " paired rounds): " + Format("%.2f", *terminalRatio) + ".");
  }
  userTables.insert(userTables.begin(), std::move(table));
  return userTables;
}

}  // namespace

int main(int argc, char** argv) {
  StartLauncher();
  std::vector<long> sizes;
  std::string markdownPath;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--markdown") == 0 && i + 1 < argc) {
      markdownPath = argv[++i];
    } else if (long size = std::atol(argv[i]); size >= 100) {
      sizes.push_back(size);
    } else {
      Die(std::string("not a store size: ") + argv[i]);
    }
  }
  if (sizes.empty()) {
    sizes = {10000, 100000};
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);

  Tools tools;
  tools.strace = FindOnPath("strace");
  tools.valgrind = FindOnPath("valgrind");
  tools.noColdReason = CannotDropPageCache();
  tools.oneThread =
      access((fs::path(WRNIDX_BINARY).parent_path() / "wrnidx_one_thread").c_str(), X_OK) == 0;

  auto machine = DescribeMachine();
  std::printf("Machine:\n");
  for (const auto& [name, value] : machine) {
    std::printf("  %-26s %s\n", name.c_str(), value.c_str());
  }
  Source source = LoadMessages();
  char scratchPattern[] = "/tmp/wrnidx-bench-run-XXXXXX";
  if (mkdtemp(scratchPattern) == nullptr) {
    Die("cannot make a scratch directory");
  }
  scratch = scratchPattern;

  std::vector<Table> tables;
  long largest = *std::max_element(sizes.begin(), sizes.end());
  for (long size : sizes) {
    for (Table& table : MeasureStore(size, source, tools, size == largest)) {
      std::printf("\n");
      table.Print();
      tables.push_back(std::move(table));
    }
  }
  fs::remove_all(scratch);

  std::string markdown =
      "# Benchmark figures\n\n"
      "Made by `make bench";
  if (sizes != std::vector<long>{10000, 100000}) {
    markdown += " SIZE=\"";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      markdown += (i > 0 ? " " : "") + std::to_string(sizes[i]);
    }
    markdown += "\"";
  }
  markdown +=
      "`, which writes this file to build/bench-results.md; copy it here to update the figures.\n"
      "The floor (`bench/index_floor.cc`) does the I/O the tool must do over the same store and "
      "parses nothing: per pass a list file, per directory a bag file whose count is rewritten "
      "at the end, and per message a stat, an open, one read of up to 10240 bytes, a close, a "
      "list line and a bag line of the tool's mean lengths in that store (measured in the same "
      "run) through 10240-byte buffers, and a progress mark on a buffered stdout. Each round "
      "runs every program once, one after the other, output to /dev/null, after one warm-up "
      "run of each; a ratio is the median of the rounds' ratios. Cold rounds drop the page "
      "cache before every run. Peak RSS is the largest of the warm rounds. Then what a user "
      "meets: rounds with a sync before every run, so that the index files each run replaces "
      "are on disk as they are the day after the last run (for the store and, at the largest "
      "size, for its other shapes), and rounds with every program pinned to 1, 2, 5 and all "
      "cores, CPU time (user + system) beside wall time.\n\n"
      "| Machine | |\n|---|---|\n";
  for (const auto& [name, value] : machine) {
    markdown += "| " + name + " | " + value + " |\n";
  }
  markdown += "| Messages | " + source.description + " |\n";
  for (const Table& table : tables) {
    markdown += "\n" + table.Markdown();
  }
  if (!markdownPath.empty()) {
    std::ofstream(markdownPath) << markdown;
    std::printf("\nThese figures as markdown: %s\n", markdownPath.c_str());
  }
  return 0;
}
