// Script calls in the engine's terms: a call's arguments as GVariant values, handed over with the
// function's body, never spliced into it.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace shell::gtk {

// Runs the call (one that check_script_call let through) in the view's top frame, its arguments as
// an a{sv} of strings, numbers and dictionaries; a text that is not UTF-8 arrives with U+FFFD for
// each sequence that is not. Main thread; the result is not reported.
void run_script_call(WebKitWebView* view, const ScriptCall& call);

}  // namespace shell::gtk
