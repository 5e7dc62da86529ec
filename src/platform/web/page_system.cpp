// The web page's side of what the systems do differently: a page gets no
// signals, and the browser's console shows what the game writes.
#include "game/seam.h"
#include "platform/system.h"

void system_prepare_process() {}
void system_catch_stop_requests() {}
int sys_stop_signal() { return 0; }
void system_show_unseen(const std::string&, bool) {}
