// tavix-gui: the desktop program. Start-up and the event loop live in runApp
// (app/shell/run_app.h), which the whole-program test drives as well.
#include "app/shell/run_app.h"

int main(int argc, char** argv) { return tavix::app::runApp(argc, argv); }
