// What start-up hands the OS services before any of them is used: who the program is, and the
// texts they show the user. The services know nothing of the product themselves.
#pragma once

#include <string>

namespace platform {

struct Identity {
  // Reverse-domain id: names the per-user key folder, the key's Secret Service schema and the
  // autostart entry's icon.
  std::string identifier;
  std::string package_name;  // names the autostart entry
  std::string product_name;  // the autostart entry's name; labels the key in the Secret Service
  std::string description;
};

// What a user reads of the OS services, in the user's language.
struct Texts {
  // A capture through the desktop portal: the errors begin with the first two while the desktop
  // asks the user, and after it refused (callers tell them by prefix, capture_block_of).
  std::string waiting_for_permission;
  std::string permission_refused;
  // What follows the refusal: where it is undone, on GNOME and on other desktops.
  std::string permission_refused_gnome;
  std::string permission_refused_other;
  // The portal gave up on its question unanswered (a later answer is stored nowhere). Counts as
  // waiting for the permission.
  std::string question_expired;
  // A notice a few seconds before a request that makes the desktop ask: title, body.
  std::string question_coming_title;
  std::string question_coming;
  std::string portal_unavailable;  // "{}": the portal's own reason
  std::string portal_gave_no_picture;
  std::string portal_went_away;
  // The picture of one window.
  std::string no_window_places;  // a Wayland display, where no program knows where its windows are
  std::string window_gone;
  std::string window_minimized;
  std::string window_not_shown;
  std::string window_covered;
  std::string window_not_drawn;
  std::string window_off_screen;
};

struct Setup {
  Identity identity;
  Texts texts;
};

// Once at start, before any service is used (and by tests, between their cases).
void set_up(Setup setup);
const Identity& identity();
const Texts& texts();

}  // namespace platform
