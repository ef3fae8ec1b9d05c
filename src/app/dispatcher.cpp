#include "app/dispatcher.h"

#include <algorithm>
#include <utility>

#include "app/command_table.h"
#include "app/page_calls.h"
#include "build_settings.h"
#include "core/address_rules.h"
#include "core/log.h"
#include "support/bound.h"
#include "support/fill.h"
#include "support/panic.h"

namespace app {
namespace {

using shell::Json;
using support::fill;

support::Bound g_running_tasks(kMaxRunningTasks);

}  // namespace

bool is_local_page(const shell::InvokeRequest& request) {
  return !request.webview_label.starts_with("tab-") && request.origin == build_settings::kLocalOrigin;
}

bool is_company_page(const shell::InvokeRequest& request) {
  for (auto host : core::COMPANY_HOSTS)
    if (request.origin == "https://" + std::string(host)) return true;
  return false;
}

bool dispatch_command(shell::App& app, const shell::InvokeRequest& request, const shell::InvokeReply& reply) {
  const CommandSpec* spec = find_command(request.command);
  if (!spec) return false;
  // Local pages call every command; company pages over https only the few that their page script uses.
  if (!is_local_page(request) && !(spec->company_pages && is_company_page(request))) {
    log_refused_call(app, request.command, request.webview_label, request.window_label, request.origin);
    reply(support::Err(fill(dispatch_texts::kCallerRefused, {request.command})));
    return true;
  }
  spec->run(app, request, reply);
  return true;
}

shell::InvokeHandler command_handler(shell::App& app) {
  shell::App* handle = &app;
  return [handle](const shell::InvokeRequest& request, shell::InvokeReply reply) {
    if (!dispatch_command(*handle, request, reply))
      reply(support::Err(fill(dispatch_texts::kNoSuchCommand, {request.command})));
  };
}

// Each runs on a thread of its own and answers when it is done.
void run_task(const std::string& name, const std::function<std::function<void()>()>& make_task,
              const shell::InvokeReply& reply) {
  // A page that calls in a loop gets refusals, not a thread per call.
  auto slot = g_running_tasks.take();
  if (!slot) {
    reply(support::Err(fill(dispatch_texts::kTooManyTasks, {name})));
    return;
  }
  auto task = make_task();
  // Thread names are the command's, with hyphens.
  std::string thread = name;
  std::replace(thread.begin(), thread.end(), '_', '-');
  // The slot is held by the thread until its task has run.
  if (!support::spawn(thread, [task = std::move(task), slot] { task(); }))
    reply(support::Err(fill(dispatch_texts::kTaskNotStarted, {name})));
}

void defer_to_main(shell::App& app, std::function<void(shell::App&)> step) {
  shell::App* handle = &app;
  // Straight to the loop from the call's own callback: the step runs after the answer, and a
  // page that calls in a loop starts no thread.
  if (!app.post([handle, step = std::move(step)] { step(*handle); }))
    core::append_log("ui", dispatch_texts::kDeferFailed);
}

}  // namespace app
