// The self-update facility: checks the update manifest, downloads the package, verifies its
// minisign signature and installs it in place of the running executable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/app_context.h"
#include "support/result.h"
#include "support/semver.h"
#include "update/fetch.h"
#include "update/minisign.h"
#include "update/release.h"

namespace update {

// What the user reads inside the update notifications. The manifest's wording is ours, so in Arabic;
// the download's is the updater's own, kept as it is.
inline constexpr const char* kManifestStatusError = "ردّ خادم التحديثات على طلب بيان الإصدار بالحالة ";
inline constexpr const char* kDownloadStatusError = "Download request failed with status: ";
// Refusals of what the update server sends; "{}" is the limit or the texts compared.
inline constexpr const char* kManifestTooLarge = "بيان الإصدار أكبر من الحدّ المسموح ({}) فلم يُقرأ";
inline constexpr const char* kPackageTooLarge = "حزمة التحديث أكبر من الحدّ المسموح ({}) فلم تُثبَّت";

// Bounds on the update server's answers. The manifest is some hundred bytes of JSON; the package
// is the program (some tens of MiB) with room to grow.
inline constexpr std::size_t kManifestLimit = std::size_t{1} << 20;
inline constexpr std::uint64_t kPackageLimit = std::uint64_t{256} << 20;
inline constexpr std::chrono::seconds kManifestTimeout{45};
inline constexpr std::chrono::seconds kPackageTimeout{1800};
// Slower than 1 KiB/s for 30 s is a dead or a trickling server.
inline constexpr long kLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kLowSpeedTime{30};

class Updater {
 public:
  // Fails when no endpoint is configured, an endpoint is not https or the key cannot be read.
  static support::Result<Updater> setup(const manifest::UpdaterSettings& settings, support::Semver running_version,
                                        Fetch fetch, std::filesystem::path install_target);

  // The release on offer when it is newer than the running version; nothing otherwise.
  support::Result<std::optional<Release>> check() const;

  // Downloads the package into the install folder, verifies it and puts it in place of the
  // running executable. on_chunk gets each piece's length and the announced total;
  // on_downloaded is called once, when the body has ended.
  support::Result<> download_and_install(const Release& release,
                                         const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
                                         const std::function<void()>& on_downloaded) const;

 private:
  Updater() = default;
  std::vector<std::string> endpoints_;
  MinisignKey key_;
  support::Semver running_;
  Fetch fetch_;
  std::filesystem::path target_;
};

}  // namespace update
