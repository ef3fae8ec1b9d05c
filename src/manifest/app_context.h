// The fixed description of the application handed to the framework at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/assets.h"
#include "manifest/capability_table.h"
#include "support/semver.h"

namespace manifest {

struct RgbaIcon {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgba = nullptr;  // constant data, referenced in place
  std::size_t bytes() const { return static_cast<std::size_t>(width) * height * 4; }
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  nlohmann::ordered_json to_json() const;
};

struct ConfigRecord {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> windows;  // empty: every window is made in code
  bool global_page_api = true;
  std::string frontend_dist = "../dist";
  bool packaging = true;
  std::vector<std::string> icons;
  nlohmann::ordered_json plugins;  // exactly one entry, "updater"
};

struct PackageIdentity {
  std::string name;
  support::Semver version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  ConfigRecord config;
  std::unique_ptr<AssetTable> assets;
  std::optional<RgbaIcon> default_window_icon;
  // The same icon drawn larger, smallest first: panels and window lists ask for 16 to 64 px.
  std::vector<RgbaIcon> larger_window_icons;
  std::optional<RgbaIcon> app_icon;
  std::optional<RgbaIcon> tray_icon;
  PackageIdentity package;
  // The permission authority: the page-permission table. The framework's own per-module permission
  // definitions, from which the original table was drawn, are not carried: nothing here reads them.
  CapabilityTable capabilities;
};

UpdaterSettings updater_settings();

// Builds the description; runs once, on the context thread. Fails only by panicking.
AppContext build_app_context(AssetTable assets);

}  // namespace manifest
