// Entry point; the start-up sequence lives in app/startup.cpp.
#include "app/startup.h"
#include "shell/gtk/gtk_app.h"

int main(int argc, char** argv) { app::run_main(argc, argv, &shell::gtk::build_app); }
