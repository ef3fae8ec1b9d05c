// A full disk, made real: a small tmpfs in a mount namespace of a child process. What fails to
// be written says that the disk is full, not only the system's words.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/settings.h"
#include "isolated_home.h"
#include "support/write_errors.h"
#include "update/installer.h"

namespace {

namespace fs = std::filesystem;

// Runs `body` in a child with `folder` a full 64 KiB tmpfs; the child's text comes back.
std::string on_a_full_disk(const fs::path& folder, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      text = "cannot mount a tmpfs (needs root): " + std::string(std::strerror(errno));
    } else {
      {
        std::ofstream fill(folder / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && fill; ++i) fill << block;
      }
      text = body();
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

TEST(FullDisk, TheSettingsAndAnUpdateSayTheDiskIsFull) {
  ASSERT_EQ(::geteuid(), 0u) << "a full disk is made with a tmpfs mount, which needs root";
  testsupport::IsolatedHome home;
  const fs::path data = home.path() / "com.qelvora.desktop";
  fs::create_directories(data);

  const std::string settings = on_a_full_disk(data, [] {
    core::AgentConfig cfg;
    cfg.device_name = std::string(200000, 'n');  // more than the disk has left
    auto saved = core::save_config(cfg);
    return saved ? std::string("saved") : saved.error();
  });
  EXPECT_TRUE(settings.starts_with(support::kDiskFull)) << settings;

  const std::string update = on_a_full_disk(data, [&] {
    auto staged = update::StagedFile::create_next_to(data / "qel-desktop");
    if (!staged) return staged.error();
    auto written = staged->write(std::string(200000, 'p'));
    if (written) written = staged->commit();
    return written ? std::string("written") : written.error();
  });
  EXPECT_NE(update.find(support::kDiskFull), std::string::npos) << update;
}

}  // namespace
