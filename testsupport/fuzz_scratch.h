// A folder of its own for each input of a fuzz target that hands the code
// under test a file: made under the temporary folder as the input starts and
// removed, with whatever that code left in it, as the input ends, however the
// code ended. A fork-mode run starts thousands of processes: nothing may be
// left per process either. The fuzzer ends a process inside an input (out of
// memory or time, a crash) without running its destructors: the folder names
// its process, and the first folder of a process removes those of its prefix
// whose processes are gone.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace zelvo::fuzz {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    static const bool swept = (RemoveFoldersOfEndedProcesses(temp, prefix), true);
    (void)swept;
    std::string pattern = (temp / (prefix + "." + std::to_string(getpid()) + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes the bytes to the file `name` in the folder; its path.
  std::string Write(const std::string& name, const uint8_t* data, size_t size) const {
    const std::string file = path_ + "/" + name;
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
    return file;
  }

 private:
  static void RemoveFoldersOfEndedProcesses(const std::filesystem::path& temp, const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size() + 1, prefix + ".") != 0) continue;
      char* end = nullptr;
      const long pid = std::strtol(name.c_str() + prefix.size() + 1, &end, 10);
      if (pid <= 0 || *end != '.' || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      std::filesystem::remove_all(entry.path(), error);
    }
  }

  std::string path_;
};

}  // namespace zelvo::fuzz
