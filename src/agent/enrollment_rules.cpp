#include "agent/enrollment_rules.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "core/address_rules.h"
#include "support/bidi.h"
#include "support/env.h"
#include "support/fill.h"
#include "support/trim.h"
#include "support/utf8.h"

namespace agent {
namespace {

using json = nlohmann::json;
namespace T = enroll_texts;

const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string without_controls(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

}  // namespace

std::string cookie_header(const std::vector<shell::Cookie>& cookies) {
  std::string out;
  for (const auto& c : cookies) {
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out;
}

std::optional<std::string> cookie_value(std::string_view header) {
  const std::string prefix = std::string(SESSION_COOKIE) + "=";
  while (true) {
    const std::size_t semi = header.find(';');
    const std::string_view piece = support::trim_white_space(header.substr(0, semi));
    if (piece.starts_with(prefix)) {
      const std::string_view value = support::trim_white_space(piece.substr(prefix.size()));
      if (!value.empty()) return std::string(value);
    }
    if (semi == std::string_view::npos) return std::nullopt;
    header.remove_prefix(semi + 1);
  }
}

MachineNames machine_names() {
  MachineNames n;
  n.computername = support::env_text("COMPUTERNAME");
  n.hostname = support::env_text("HOSTNAME");
  n.username = support::env_text("USERNAME");
  n.user = support::env_text("USER");
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0) n.system_host = buf;
  return n;
}

std::string fingerprint_host(const MachineNames& n) {
  if (n.computername) return *n.computername;
  if (n.hostname) return *n.hostname;
  // Desktop shells rarely export HOSTNAME: without this every machine of a user would look alike.
  return n.system_host;
}

std::string fingerprint_user(const MachineNames& n) {
  if (n.username) return *n.username;
  if (n.user) return *n.user;
  return {};
}

std::string machine_fingerprint(const MachineNames& names) {
  const std::string text = fingerprint_host(names) + "|" + fingerprint_user(names);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string compute_machine_fingerprint() { return machine_fingerprint(machine_names()); }

std::string default_device_name(std::string_view name, const std::optional<std::string>& computername) {
  const std::string_view trimmed = support::trim_white_space(name);
  if (!trimmed.empty()) return std::string(trimmed);
  if (computername) return *computername;
  return T::kDefaultDeviceName;
}

std::string default_device_name(std::string_view name) {
  return default_device_name(name, support::env_text("COMPUTERNAME"));
}

support::Result<std::string> enrolment_device_name(std::string_view given, std::string_view stored,
                                                   const std::optional<std::string>& computername) {
  const std::string_view trimmed = support::trim_white_space(given);
  if (support::code_point_count(trimmed) > kMaxDeviceNameChars) return support::Err(T::kNameTooLong);
  if (!trimmed.empty()) return without_controls(trimmed);
  return without_controls(default_device_name(stored, computername));
}

std::string enrolment_form(std::string_view fingerprint, std::string_view device_name) {
  return "machine_fingerprint=" + core::form_urlencode(fingerprint) +
         "&device_name=" + core::form_urlencode(device_name) +
         "&agent_version=" + core::form_urlencode(core::AGENT_VERSION);
}

support::Result<EnrolmentReply> parse_enrolment_reply(std::string_view body) {
  const json reply = json::parse(body, nullptr, false);
  if (reply.is_discarded()) return support::Err(T::kNotLoggedIn);
  const json* ok = member(reply, "ok");
  if (!ok || !ok->is_boolean() || !ok->get<bool>()) {
    const json* error = member(reply, "error");
    // The server's own words go into notices and windows: bounded and isolated.
    return support::Err(error && error->is_string() ? support::server_text(error->get_ref<const std::string&>())
                                                    : T::kUnknownServerError);
  }
  EnrolmentReply out;
  if (const json* key = member(reply, "api_key"); key && key->is_string()) out.key = key->get<std::string>();
  // The key goes out in a request header: one with line breaks or other controls, or of absurd
  // length, is no usable key.
  const bool controls = std::any_of(out.key.begin(), out.key.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (out.key.empty() || controls || out.key.size() > kMaxDeviceKeyBytes) return support::Err(T::kNoKeyReturned);
  if (const json* id = member(reply, "device_id"); id && id->is_number_integer()) {
    if (id->is_number_unsigned()) {
      const auto u = id->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        out.device_id = static_cast<std::int64_t>(u);
    } else {
      out.device_id = id->get<std::int64_t>();
    }
  }
  if (const json* needs = member(reply, "needs_approval"); needs && needs->is_boolean())
    out.needs_approval = needs->get<bool>();
  return out;
}

EnrollResult enroll_result(const EnrolmentReply& reply) {
  const std::string id = std::to_string(reply.device_id);
  return {reply.device_id, reply.needs_approval,
          support::fill(reply.needs_approval ? T::kWaitingMessage : T::kApprovedMessage, {id})};
}

shell::Json to_json(const EnrollResult& r) {
  return {{"ok", true}, {"device_id", r.device_id}, {"needs_approval", r.needs_approval}, {"message", r.message}};
}

shell::Json to_json(const EnrollmentInfo& i) {
  return {{"logged_in", i.logged_in},
          {"has_key", i.has_key},
          {"agent_enabled", i.agent_enabled},
          {"suggested_name", i.suggested_name},
          {"fingerprint_short", i.fingerprint_short},
          {"server_url", i.server_url},
          {"user_name", i.user_name}};
}

std::string session_user_name(std::string_view body) {
  const json reply = json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return {};
  const json* result = member(reply, "result");
  if (!result) return {};
  if (const json* name = member(*result, "name");
      name && name->is_string() && !support::trim_white_space(name->get_ref<const std::string&>()).empty())
    return name->get<std::string>();
  if (const json* username = member(*result, "username"); username && username->is_string())
    return username->get<std::string>();
  return {};
}

support::Result<std::string> parse_device_config_reply(std::string_view body) {
  json reply;
  try {
    reply = json::parse(body);
  } catch (const json::exception& e) {
    return support::Err(e.what());
  }
  const json* ok = member(reply, "ok");
  if (!ok || !ok->is_boolean() || !ok->get<bool>()) return support::Err(T::kConfigNotOk);
  const json* reason = member(reply, "reason");
  return reason && reason->is_string() ? reason->get<std::string>() : std::string("ok");
}

DeviceStatus idle_device_status() { return {"idle", T::kIdleMessage, ""}; }

DeviceStatus device_status_view(const core::RequestResult<std::string>& polled) {
  if (!polled) {
    const std::string error = core::describe_request_error(polled.error());
    if (polled.error().is_status(401)) return {"pending", T::kPendingStatus, error};
    if (polled.error().is_transport()) return {"offline", T::kOfflineStatus, error};
    return {"error", support::fill(T::kErrorStatus, {error}), error};
  }
  const std::string& reason = *polled;
  if (reason == "no_policy") return {"no_policy", T::kNoPolicyStatus, reason};
  if (reason == "no_active_consent") return {"no_consent", T::kNoConsentStatus, reason};
  return {"approved", T::kApprovedStatus, reason};
}

shell::Json to_json(const DeviceStatus& s) {
  return {{"state", s.state}, {"message", s.message}, {"reason", s.reason}};
}

}  // namespace agent
