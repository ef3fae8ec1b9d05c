/*
 * Assembles the application description from build-time constants and the asset table the caller
 * passes in, which moves into a heap object owned by the context. Icon records point at the
 * generated pixel arrays, so no pixels are copied. Both the version text and the permission
 * patterns are checked on the way, and a bad one ends in a panic instead of a half-filled context.
 */
#include "manifest/app_context.h"

#include "build_settings.h"
#include "manifest/asset_data.h"
#include "manifest/identity.h"
#include "support/panic.h"

namespace manifest {

nlohmann::ordered_json UpdaterSettings::to_json() const {
  nlohmann::ordered_json j;
  j["endpoints"] = endpoints;
  j["pubkey"] = pubkey;
  return j;
}

UpdaterSettings updater_settings() { return {{build_settings::kUpdateManifestUrl}, build_settings::kUpdatePubkey}; }

AppContext build_app_context(AssetTable assets) {
  AppContext ctx;
  ctx.config.product_name = kProductName;
  ctx.config.version = kVersion;
  ctx.config.identifier = kIdentifier;
  ctx.config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  ctx.config.plugins = nlohmann::ordered_json::object();
  ctx.config.plugins["updater"] = updater_settings().to_json();

  ctx.assets = std::make_unique<AssetTable>(std::move(assets));

  // The config keeps the version as text, while the package identity needs it parsed, so a
  // malformed text stops here.
  auto version = support::Semver::parse(kVersion);
  if (!version) support::panic("invalid package version: " + version.error());
  ctx.package = {kProductName, *version, kAuthors, kDescription, kPackageName};

  ctx.capabilities = build_capability_table();

  ctx.default_window_icon = RgbaIcon{generated::kDefaultIconWidth, generated::kDefaultIconHeight,
                                     generated::kDefaultIconRgba};
  // Copying in index order keeps the smallest-first order of the generated list.
  for (std::size_t i = 0; i < generated::kLargerIconCount; ++i) {
    const auto& icon = generated::kLargerIcons[i];
    ctx.larger_window_icons.push_back(RgbaIcon{icon.width, icon.height, icon.rgba});
  }
  return ctx;
}

}  // namespace manifest
