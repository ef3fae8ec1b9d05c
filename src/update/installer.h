// Replacing the program's executable: the new one is written beside it and renamed over it in
// one step, so the old file stays whole until the new one is complete.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace update {

// A new file in the target's folder (".NAME.update-XXXXXX", locked while open) that becomes the
// target on commit; removed unless committed.
class StagedFile {
 public:
  static support::Result<StagedFile> create_next_to(const std::filesystem::path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }
  support::Result<> write(std::string_view bytes);
  // Flushes to disk, makes the file executable and renames it over the target.
  support::Result<> commit();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}
  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

// Whether this user can put a new file in place of `target`: create one in its folder and rename
// it over the old one. A copy that a system package put where the user cannot write fails here;
// the error says what stands in the way.
support::Result<> check_replaceable(const std::filesystem::path& target);

// Removes the files of installs still under way, which the end of the process abandons (their
// threads are not waited for); an install that loses its file this way fails, and the program's
// own file stays as it was.
void remove_staged_files();

// Removes the staged files beside `target` that no process is writing (each writer holds its file
// locked): those of a download that a kill or a power cut ended. Called at the start and after
// a failed download.
void remove_abandoned_staged_files(const std::filesystem::path& target);

}  // namespace update
