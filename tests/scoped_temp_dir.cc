/*
 * Makes a uniquely named directory for a test, gives its real path and its DOS spelling, reads and
 * writes files below it, and deletes the tree in the destructor. The constructor stores the
 * resolved path in root_, and every path the other methods return or open is built from it. The
 * DOS forms are only text for comparing with output; file access goes through PathOf.
 */
#include "scoped_temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace wrnidx {

namespace {

namespace fs = std::filesystem;

// Gives back write, read and search rights on every directory of the tree, so that a test
// that took them away cannot make the removal fail. Iterative: trees may be deep.
void RestoreDirectoryRights(const fs::path& root) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path directory = pending.back();
    pending.pop_back();
    std::error_code error;
    // Rights come back before the listing, since a directory without them can be neither listed
    // nor searched. Parents are popped before their children, so each child is reachable by then.
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code statusError;
      // symlink_status does not follow links, so a link to a directory is not entered and its
      // target keeps its rights.
      if (it->symlink_status(statusError).type() == fs::file_type::directory) {
        pending.push_back(it->path());
      }
    }
  }
}

}  // namespace

std::string UpperCaseAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

std::string DosDrive() {
  const char* drive = std::getenv("WRNIDX_TEST_DRIVE");
  return drive != nullptr && drive[0] != '\0' ? drive : "C:";
}

#ifdef _WIN32
ScopedTempDir::ScopedTempDir(std::string_view namePart, std::string_view) {
  // No mkdtemp here: try names until one is new.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    fs::path path = fs::temp_directory_path() /
                    ("wrnidx-" + std::string(namePart) + "-" + std::to_string(random() % 1000000));
    std::error_code error;
    // False for a name that already exists as well as for an error, so either leads to another
    // try.
    if (fs::create_directory(path, error)) {
      root_ = fs::canonical(path).string();
    }
  }
  if (root_.empty()) {
    throw std::runtime_error("cannot make a temporary directory");
  }
}
#else
ScopedTempDir::ScopedTempDir(std::string_view namePart, std::string_view parent) {
  std::string pattern = std::string(parent) + "/wrnidx-" + std::string(namePart) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so afterwards pattern holds the name of the directory made.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  char resolved[PATH_MAX];
  if (realpath(pattern.c_str(), resolved) == nullptr) {
    throw std::runtime_error("realpath " + pattern + ": " + std::strerror(errno));
  }
  root_ = resolved;
}
#endif

ScopedTempDir::~ScopedTempDir() {
  RestoreDirectoryRights(root_);
  // With an error code remove_all reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code error;
  fs::remove_all(root_, error);
}

std::string ScopedTempDir::PathOf(std::string_view relative) const {
  if (relative.empty()) {
    return root_;
  }
  return root_ + "/" + std::string(relative);
}

std::string ScopedTempDir::DosPath() const {
#ifdef _WIN32
  std::string dos = UpperCaseAscii(root_);
#else
  // root_ begins with "/", so the drive needs no separator: "/tmp/wrnidx-test-aB3xYz" becomes
  // "C:\TMP\WRNIDX-TEST-AB3XYZ" with the default drive.
  std::string dos = DosDrive() + UpperCaseAscii(root_);
#endif
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

std::string ScopedTempDir::DosPath(std::string_view relative) const {
  std::string tail = UpperCaseAscii(relative);
  std::replace(tail.begin(), tail.end(), '/', '\\');
  return DosPath() + "\\" + tail;
}

void ScopedTempDir::WriteFile(std::string_view relative, std::string_view bytes) const {
  fs::path path = PathOf(relative);
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path());
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so the one check below covers a failed open, write or flush.
  file.close();
  if (!file) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string ScopedTempDir::ReadFile(std::string_view relative) const {
  std::string path = PathOf(relative);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path);
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace wrnidx
