// The main of a fuzz target in the normal build, which has no libFuzzer: runs
// the target once over each file given, and over every file of each folder
// given (in name order), as the fuzzer's -runs=0 does. Each input sits in a
// heap block of exactly its size, so a sanitizer sees a read past its end.
// Fails when no input was found: a corpus that went missing tests nothing.
// The target gets a temporary folder of its own (TMPDIR), which must be empty
// again after each input: a fuzzer runs millions of inputs, in thousands of
// processes in its fork mode, and what each leaves fills the disk.
//   <fuzz target> <file or folder>...
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The entries of `folder`, by name.
std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void RunOne(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto* data = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes.size(), 1)));
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  std::printf("running %s (%zu bytes)\n", path.filename().c_str(), bytes.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(data, bytes.size());
  std::free(data);
}

}  // namespace

int main(int argc, char** argv) {
  std::string scratch = (std::filesystem::temp_directory_path() / "fuzz_replay.XXXXXX").string();
  if (!mkdtemp(scratch.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("TMPDIR", scratch.c_str(), 1);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (std::filesystem::is_directory(argv[i], error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(argv[i], error)) {
      inputs.emplace_back(argv[i]);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no input files in the arguments\n");
    std::filesystem::remove(scratch);
    return 1;
  }
  int leaving = 0;
  for (const auto& path : inputs) {
    RunOne(path);
    const std::vector<std::string> left = Entries(scratch);
    if (left.empty()) continue;
    ++leaving;
    std::fprintf(stderr, "%s left %zu entries in the temporary folder, first %s\n", path.filename().c_str(),
                 left.size(), left[0].c_str());
    for (const std::string& name : left) std::filesystem::remove_all(std::filesystem::path(scratch) / name);
  }
  std::error_code error;
  std::filesystem::remove_all(scratch, error);
  std::printf("%zu inputs ran\n", inputs.size());
  return leaving ? 1 : 0;
}
