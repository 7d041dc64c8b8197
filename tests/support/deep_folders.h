// Folders deeper than the system lets a path name (POSIX systems): made and
// removed one level at a time through open folders, as no single path can
// reach them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace norvane::test {

// Makes below (a folder that exists) a chain of folders named name, one in
// the other, until a folder's path is longer than PATH_MAX allows a listing
// to name, and puts a file "inside.bin" in that last folder. Returns the
// chain's paths below `below`, '/'-separated, shallowest first; the last
// one cannot be listed.
inline std::vector<std::string> MakeTooDeepChain(const std::filesystem::path& below,
                                                 const std::string& name) {
  std::vector<std::string> chain;
  int folder = open(below.c_str(), O_RDONLY | O_DIRECTORY);
  std::string relative;
  size_t length = below.string().size();
  while (folder >= 0) {
    if (mkdirat(folder, name.c_str(), 0755) != 0) break;
    const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = next;
    relative += (relative.empty() ? "" : "/") + name;
    chain.push_back(relative);
    length += 1 + name.size();
    // A listing opens the folder by its path with a separator after it.
    if (length + 1 >= PATH_MAX) {
      const int file = openat(folder, "inside.bin", O_WRONLY | O_CREAT, 0644);
      if (file >= 0) close(file);
      break;
    }
  }
  if (folder >= 0) close(folder);
  return chain;
}

// Removes everything inside the open folder, at any depth.
inline void RemoveContentsAt(int folder) {
  const int listed = dup(folder);
  DIR* directory = listed >= 0 ? fdopendir(listed) : nullptr;
  if (directory == nullptr) return;
  std::vector<std::string> names;
  for (const dirent* entry = readdir(directory); entry != nullptr; entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(directory);
  for (const std::string& name : names) {
    if (unlinkat(folder, name.c_str(), 0) == 0) continue;
    const int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (inner < 0) continue;
    RemoveContentsAt(inner);
    close(inner);
    (void)unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

// Removes path and everything below it, however deep.
inline void RemoveDeepTree(const std::filesystem::path& path) {
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (folder < 0) return;
  RemoveContentsAt(folder);
  close(folder);
  (void)rmdir(path.c_str());
}

// A folder holding such a chain, removed with everything in it when the
// object goes.
class TooDeepFolder {
 public:
  TooDeepFolder(const std::filesystem::path& folder, const std::string& name) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    chain_ = MakeTooDeepChain(folder_, name);
  }
  ~TooDeepFolder() { RemoveDeepTree(folder_); }
  TooDeepFolder(const TooDeepFolder&) = delete;
  TooDeepFolder& operator=(const TooDeepFolder&) = delete;

  // The chain's folders below the folder, shallowest first.
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> chain_;
};

}  // namespace norvane::test
