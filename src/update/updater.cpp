/*
 * Finds a newer release over HTTPS and replaces the target executable with it once its signatures
 * check out. A caller gets an object from setup, asks check for an offer and hands that release to
 * download_and_install. Both fetches share one pattern: a sink notes the status and any reason to
 * stop in local variables, and these are read after the fetch returns. The object is not changed
 * after setup; each call keeps its progress in locals.
 */
#include "update/updater.h"

#include <chrono>

#include "core/http_client.h"
#include "support/fill.h"
#include "update/installer.h"

namespace update {

using support::Result;

namespace {

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// Status 0 means no response head was seen, so the error then comes from the fetch itself.
Result<std::string> fetch_manifest(const Fetch& fetch, const std::string& url) {
  std::string body;
  long status = 0;
  bool too_large = false;
  FetchSink sink{
      [&](long s, std::optional<std::uint64_t> length) {
        status = s;
        too_large = is_2xx(s) && length && *length > kManifestLimit;
        return is_2xx(s) && !too_large;
      },
      [&](std::string_view chunk) {
        // The body never exceeds the limit, so the subtraction cannot wrap. With 1048000 of
        // 1048576 bytes held, a chunk of 576 is taken and one of 577 refused.
        if (chunk.size() > kManifestLimit - body.size()) {
          too_large = true;
          return false;
        }
        body.append(chunk);
        return true;
      },
  };
  auto r = fetch({url, {"Accept: application/json"}, kManifestTimeout, kLowSpeedBytes, kLowSpeedTime}, sink);
  // The recorded causes come before the fetch's own error, which could otherwise hide why the sink
  // stopped it.
  if (status != 0 && !is_2xx(status)) return support::Err(kManifestStatusError + std::to_string(status));
  if (too_large) return support::Err(support::fill(kManifestTooLarge, {core::size_text(kManifestLimit)}));
  if (!r) return support::Err(r.error());
  return body;
}

}  // namespace

Result<Updater> Updater::setup(const manifest::UpdaterSettings& settings, support::Semver running_version, Fetch fetch,
                               std::filesystem::path install_target) {
  if (settings.endpoints.empty()) return support::Err("the updater has no endpoint configured");
  // One endpoint without https refuses the whole list, even if the others would do.
  for (const auto& e : settings.endpoints)
    if (!e.starts_with("https://")) return support::Err("the update endpoint is not an https URL: " + e);
  auto key = parse_public_key(settings.pubkey);
  if (!key) return support::Err("the updater's public key cannot be used: " + key.error());
  Updater u;
  u.endpoints_ = settings.endpoints;
  u.key_ = *key;
  u.running_ = std::move(running_version);
  u.fetch_ = std::move(fetch);
  u.target_ = std::move(install_target);
  return u;
}

Result<std::optional<Release>> Updater::check() const {
  std::string last_error;
  for (const auto& endpoint : endpoints_) {
    auto body = fetch_manifest(fetch_, endpoint);
    if (!body) {
      last_error = body.error();
      continue;
    }
    // The first endpoint that delivers a body decides: if that body cannot be parsed, the error is
    // returned and no later endpoint is tried.
    return parse_offer(*body, running_);
  }
  // Only the last endpoint's error survives. It is set by now, since setup refuses an empty list.
  return support::Err(last_error);
}

Result<> Updater::download_and_install(const Release& release,
                                       const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
                                       const std::function<void()>& on_downloaded) const {
  // A signature that cannot be read is known before a byte is fetched.
  auto sig = parse_signature(release.signature);
  if (!sig) return support::Err(sig.error());
  // So is a signature made for another version: its trusted comment names the one it was made for.
  if (auto v = verify_trusted_comment(key_, *sig); !v)
    return support::Err("signature verification failed: " + v.error());
  // The comment's text is compared only after its signature has been verified; before that it
  // proves nothing about the version.
  if (auto c = check_release_comment(sig->trusted_comment, release.version_text); !c) return c;
  auto staged = StagedFile::create_next_to(target_);
  if (!staged) return support::Err(staged.error());

  long status = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> write_error;
  std::uint64_t received = 0;
  bool too_large = false;
  FetchSink sink{
      [&](long s, std::optional<std::uint64_t> length) {
        status = s;
        total = length;
        too_large = is_2xx(s) && length && *length > kPackageLimit;
        return is_2xx(s) && !too_large;
      },
      [&](std::string_view chunk) {
        // Counted as it arrives: a server that announces no length, or a false one, is cut off too.
        if (chunk.size() > kPackageLimit - received) {
          too_large = true;
          return false;
        }
        // Keeps received within the limit, on which the subtraction above relies.
        received += chunk.size();
        if (auto w = staged->write(chunk); !w) {
          // The sink can only answer true or false, so the reason is kept here for the return
          // below.
          write_error = w.error();
          return false;
        }
        if (on_chunk) on_chunk(chunk.size(), total);
        return true;
      },
  };
  auto r = fetch_({release.url, {"Accept: application/octet-stream"}, kPackageTimeout, kLowSpeedBytes, kLowSpeedTime},
                  sink);
  if (status != 0 && !is_2xx(status)) return support::Err(kDownloadStatusError + std::to_string(status));
  // The staged file goes with `staged` on every return below but the last.
  if (too_large) return support::Err(support::fill(kPackageTooLarge, {core::size_text(kPackageLimit)}));
  if (write_error) return support::Err(*write_error);
  if (!r) return support::Err(r.error());
  // Runs before the package is verified, so it reports the end of the transfer, not a good
  // package.
  if (on_downloaded) on_downloaded();

  if (auto v = verify_file(key_, *sig, staged->path().string()); !v)
    return support::Err("signature verification failed: " + v.error());
  // Reached only after the file's signature has passed; committing earlier would install
  // unverified bytes.
  return staged->commit();
}

}  // namespace update
